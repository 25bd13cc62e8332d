#include "engine/failure_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/wire.h"
#include "platform/settings.h"
#include "recording_link.h"
#include "temp_config.h"

namespace lumox {
namespace {

std::string storedText() {
    auto key = platform::SettingsKey::open(kSettingsKeyPath);
    if (!key) return "<no key>";
    char text[256] = {};
    switch (key->readString(kFailureValueName, text, sizeof text)) {
    case platform::ReadResult::kOk: return text;
    case platform::ReadResult::kNotFound: return "<absent>";
    case platform::ReadResult::kWrongType: return "<other type>";
    default: return "<error>";
    }
}

// The text field of a diagnostic report, up to its first NUL, and whether the
// rest of the field is zero.
std::pair<std::string, bool> reportText(const std::vector<std::uint8_t>& report) {
    std::string text(reinterpret_cast<const char*>(report.data() + 12));
    bool restZero = true;
    for (std::size_t i = 12 + text.size(); i < report.size(); ++i) restZero &= report[i] == 0;
    return {text, restZero};
}

class FailureRecordTest : public ::testing::Test {
protected:
    test::TempConfigHome config;
    test::RecordingLink link;
};

TEST_F(FailureRecordTest, FirstRecordWinsUntilReported) {
    RecordFailure("qc", 75);
    EXPECT_EQ(storedText(), "we:qc:75");
    RecordFailure("s", 606);
    EXPECT_EQ(storedText(), "we:qc:75");

    EXPECT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    const auto report = link.messages()[0];
    ASSERT_EQ(report.size(), 268u);
    EXPECT_EQ(wire::loadU32(report.data()), 0x0C00010Cu);
    EXPECT_EQ(wire::loadU32(report.data() + 4), 12u);
    EXPECT_EQ(wire::loadU32(report.data() + 8), 15u);
    auto [text, restZero] = reportText(report);
    EXPECT_EQ(text, "we:qc:75");
    EXPECT_TRUE(restZero);

    EXPECT_EQ(storedText(), "<absent>");
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(link.messages().size(), 1u);

    RecordFailure("s", 606);
    EXPECT_EQ(storedText(), "we:s:606");
}

TEST_F(FailureRecordTest, ValueOfAnotherTypeIsReportedAsZerosAndBlocksRecording) {
    platform::SettingsKey::create(kSettingsKeyPath)->writeDword(kFailureValueName, 7);
    RecordFailure("qc", 75);
    EXPECT_EQ(storedText(), "<other type>");

    EXPECT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    auto [text, restZero] = reportText(link.messages()[0]);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(restZero);
    EXPECT_EQ(storedText(), "<absent>");
}

TEST_F(FailureRecordTest, MissingKeySendsAndCreatesNothing) {
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(config.path() + "/Lumox/webcam"));
}

TEST_F(FailureRecordTest, OverlongValues) {
    auto key = platform::SettingsKey::create(kSettingsKeyPath);
    // 255 characters do not fit the reader's 255-byte buffer: deleted unsent.
    key->writeString(kFailureValueName, std::string(255, 'x').c_str());
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    EXPECT_EQ(storedText(), "<absent>");

    // 254 characters fit: sent whole.
    key->writeString(kFailureValueName, std::string(254, 'y').c_str());
    EXPECT_TRUE(ReportFailure(link));
    EXPECT_EQ(reportText(link.messages().at(0)).first, std::string(254, 'y'));

    // A stored string too long for the writer's 256-byte buffer counts as absent.
    key->writeString(kFailureValueName, std::string(300, 'z').c_str());
    RecordFailure("so", 104);
    EXPECT_EQ(storedText(), "we:so:104");
}

TEST_F(FailureRecordTest, StoreIsOwnerOnly) {
    RecordFailure("qc", 75);
    namespace fs = std::filesystem;
    const auto perms = fs::status(config.failureRecordFile()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    const auto dirPerms = fs::status(config.path() + "/Lumox/webcam").permissions();
    EXPECT_EQ(dirPerms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(FailureRecordTest, FailedSendStillRemovesTheRecord) {
    RecordFailure("qc", 75);
    link.failSends = true;
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(storedText(), "<absent>");
}

}  // namespace
}  // namespace lumox
