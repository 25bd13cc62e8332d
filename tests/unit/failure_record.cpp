/*
 * Tests the life of one stored failure text: RecordFailure stores it, ReportFailure sends it
 * through a link and removes it. The tests read the stored value back with
 * test::storedFailureOrWhy and the sent bytes from link.messages(), so each step can be checked
 * from both sides. Besides the normal path they cover values of another type or length, a missing
 * key, file permissions, a failing send and writers on several threads.
 */
#include "diagnostics/failure_record.h"
#include "connection/failure_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "platform/settings.h"
#include "recording_link.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

// The text field of a diagnostic report, up to its first NUL, and whether the
// rest of the field is zero.
std::pair<std::string, bool> reportText(const std::vector<std::uint8_t>& report) {
    // The string stops at the first NUL, so the report must be longer than 12 bytes and hold a NUL
    // after that offset.
    std::string text(reinterpret_cast<const char*>(report.data() + 12));
    bool restZero = true;
    // Starts at the terminator itself: in a 268-byte report with "we:qc:75" it checks bytes 20 to
    // 267, so leftover bytes behind the text are noticed.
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
    EXPECT_EQ(test::storedFailureOrWhy(), "we:qc:75");
    // Dropped, because the first record has not been reported yet.
    RecordFailure("s", 606);
    EXPECT_EQ(test::storedFailureOrWhy(), "we:qc:75");

    EXPECT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    const auto report = link.messages()[0];
    // 12 bytes of header and a text field of 256.
    ASSERT_EQ(report.size(), 268u);
    EXPECT_EQ(wire::loadU32(report.data()), 0x0C00010Cu);
    EXPECT_EQ(wire::loadU32(report.data() + 4), 12u);
    EXPECT_EQ(wire::loadU32(report.data() + 8), 15u);
    auto [text, restZero] = reportText(report);
    EXPECT_EQ(text, "we:qc:75");
    EXPECT_TRUE(restZero);

    EXPECT_EQ(test::storedFailureOrWhy(), "<absent>");
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(link.messages().size(), 1u);

    // The same record that was dropped above is stored now, since reporting emptied the place.
    RecordFailure("s", 606);
    EXPECT_EQ(test::storedFailureOrWhy(), "we:s:606");
}

TEST_F(FailureRecordTest, ValueOfAnotherTypeIsReportedAsZerosAndBlocksRecording) {
    // Any value under this name holds the place, even a number that cannot be read as text.
    // Reporting it still sends a message and frees the place.
    platform::SettingsKey::create(kSettingsKeyPath)->writeDword(kFailureValueName, 7);
    RecordFailure("qc", 75);
    EXPECT_EQ(test::storedFailureOrWhy(), "<other type>");

    EXPECT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    auto [text, restZero] = reportText(link.messages()[0]);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(restZero);
    EXPECT_EQ(test::storedFailureOrWhy(), "<absent>");
}

TEST_F(FailureRecordTest, MissingKeySendsAndCreatesNothing) {
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    // Reporting may look for the key but must not create it, or the directory would appear here.
    EXPECT_FALSE(std::filesystem::exists(config.path() + "/Lumox/webcam"));
}

TEST_F(FailureRecordTest, OverlongValues) {
    auto key = platform::SettingsKey::create(kSettingsKeyPath);
    // 255 characters do not fit the reader's 255-byte buffer: deleted unsent.
    key->writeString(kFailureValueName, std::string(255, 'x').c_str());
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    EXPECT_EQ(test::storedFailureOrWhy(), "<absent>");

    // 254 characters fit: sent whole.
    key->writeString(kFailureValueName, std::string(254, 'y').c_str());
    EXPECT_TRUE(ReportFailure(link));
    // The unsent attempt above left no message, so this one has index 0.
    EXPECT_EQ(reportText(link.messages().at(0)).first, std::string(254, 'y'));

    // A stored string too long for the writer's 256-byte buffer counts as absent.
    key->writeString(kFailureValueName, std::string(300, 'z').c_str());
    // Unlike a value of another type, the 300-character string does not block recording and is
    // replaced.
    RecordFailure("so", 104);
    EXPECT_EQ(test::storedFailureOrWhy(), "we:so:104");
}

TEST_F(FailureRecordTest, StoreIsOwnerOnly) {
    RecordFailure("qc", 75);
    namespace fs = std::filesystem;
    const auto perms = fs::status(config.failureRecordFile()).permissions();
    // A single group or other bit makes the masked result nonzero; the owner's bits are not
    // compared.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    const auto dirPerms = fs::status(config.path() + "/Lumox/webcam").permissions();
    EXPECT_EQ(dirPerms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(FailureRecordTest, FailedSendStillRemovesTheRecord) {
    RecordFailure("qc", 75);
    link.failSends = true;
    // False does not mean that nothing was stored: the record is gone after one attempt, whether
    // or not the send worked.
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(test::storedFailureOrWhy(), "<absent>");
}

TEST_F(FailureRecordTest, WritersOnSeveralThreads) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 200;
    std::set<std::string> written;
    // Each writer has its own letter and length, from 7 times 'a' to 56 times 'h', so a mixed or
    // cut text matches no entry of the set.
    for (int t = 0; t < kWriters; ++t) written.insert(std::string(std::size_t(t + 1) * 7, char('a' + t)));

    // Every writer replaces the same value at once, over and over: each write
    // succeeds and the value is always one writer's whole text.
    std::latch start(kWriters);
    // Each thread changes only its own element, so no lock is needed.
    std::vector<int> failures(kWriters, 0);
    {
        // The jthreads join at the end of this block, before the counts and the stored value are
        // read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kWriters; ++t)
            writers.emplace_back([&, t] {
                auto key = platform::SettingsKey::create(kSettingsKeyPath);
                const std::string text(std::size_t(t + 1) * 7, char('a' + t));
                start.arrive_and_wait();
                // A key that could not be created counts as a failure in each round.
                for (int round = 0; round < kRounds; ++round)
                    failures[t] += key && key->writeString(kFailureValueName, text.c_str()) ? 0 : 1;
            });
    }
    for (int t = 0; t < kWriters; ++t) EXPECT_EQ(failures[t], 0) << "writer " << t;
    EXPECT_EQ(written.count(test::storedFailureOrWhy()), 1u) << test::storedFailureOrWhy();

    // First record wins also when several threads record at once.
    ASSERT_TRUE(platform::SettingsKey::open(kSettingsKeyPath)->deleteValue(kFailureValueName));
    // A latch cannot be reset, so the second start needs its own.
    std::latch recorders(kWriters);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kWriters; ++t)
            threads.emplace_back([&, t] {
                recorders.arrive_and_wait();
                RecordFailure("t", 100000 + t);
            });
    }
    const std::string record = test::storedFailureOrWhy();
    // Any thread may win: 100000 to 100007 share these first ten characters, and the length check
    // below rules out text added after the last digit.
    EXPECT_EQ(record.rfind("we:t:10000", 0), 0u) << record;
    EXPECT_EQ(record.size(), std::string("we:t:100000").size()) << record;

    // No temporary file is left behind.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(config.path() + "/Lumox/webcam"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{kFailureValueName});
}

}  // namespace
}  // namespace lumox
