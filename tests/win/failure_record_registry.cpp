// The failure record on the real registry: HKEY_CURRENT_USER of the test's
// own Wine prefix. Values are inspected with the registry calls themselves, not
// through the settings layer under test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire.h"
#include "diagnostics/failure_record.h"
#include "connection/failure_report.h"
#include "platform/settings.h"
#include "recording_link.h"
#include "temp_config.h"

namespace lumox {
namespace {

// Tests the life of one failure record: RecordFailure writes it as a string value, ReportFailure
// sends it as a fixed-size message through a RecordingLink and removes it. The fixture deletes the
// settings key around each test, and the raw registry helpers here give a second view of what was
// stored. Separate tests cover SettingsKey reads and deletes, and the redirected key of
// TempConfigHome. This path must name the same key as kSettingsKeyPath, and because the tests
// share it they must not run at the same time in one prefix.
const wchar_t* const kKey = L"Software\\Lumox\\webcam";

bool keyExists() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// "<absent>", "<no key>", "<type N>" or the stored string.
std::string storedValue() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    DWORD type = 0;
    char data[1024] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the stored string
    // has no terminator of its own.
    DWORD size = sizeof data - 1;
    const LSTATUS status = RegQueryValueExA(key, "erd", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    // Kept apart from the missing key above, so a test can tell that the value was removed while
    // its key remained.
    if (status == ERROR_FILE_NOT_FOUND) return "<absent>";
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    if (type != REG_SZ) return "<type " + std::to_string(type) + ">";
    return data;
}

// Creates the key if needed, since SetUp has just deleted it. A failed ASSERT_EQ leaves this
// helper only, not the calling test.
void storeDword(DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "erd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// The text begins at byte 12 and is read up to its first zero, so the report must hold a
// terminator after that offset.
std::string reportText(const std::vector<std::uint8_t>& report) {
    return std::string(reinterpret_cast<const char*>(report.data() + 12));
}

// Checks from the end of the text to the end of the report: length 8 in a 268-byte report covers
// bytes 20 to 267, and length 0 covers the whole text field.
bool textFieldZeroAfter(const std::vector<std::uint8_t>& report, std::size_t length) {
    for (std::size_t i = 12 + length; i < report.size(); ++i)
        if (report[i] != 0) return false;
    return true;
}

class FailureRecordRegistry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::deleteSettingsKey(kSettingsKeyPath)); }
    void TearDown() override { platform::deleteSettingsKey(kSettingsKeyPath); }
    test::RecordingLink link;
};

TEST_F(FailureRecordRegistry, FirstRecordIsKeptAsRegSzUntilReported) {
    RecordFailure("qc", 75);
    EXPECT_EQ(storedValue(), "we:qc:75");
    // The first record wins: a later failure is dropped while one is still waiting to be reported.
    RecordFailure("s", 606);
    EXPECT_EQ(storedValue(), "we:qc:75");

    ASSERT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    const auto report = link.messages()[0];
    ASSERT_EQ(report.size(), 268u);
    EXPECT_EQ(wire::loadU32(report.data()), 0x0C00010Cu);
    EXPECT_EQ(reportText(report), "we:qc:75");
    EXPECT_TRUE(textFieldZeroAfter(report, 8));
    EXPECT_EQ(storedValue(), "<absent>");
    EXPECT_TRUE(keyExists());

    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(link.messages().size(), 1u);
}

// A value of the wrong type still counts as present, so recording leaves it alone. Reporting then
// sends a message with an empty text and deletes the value, which makes room for new records.
TEST_F(FailureRecordRegistry, DwordValueBlocksRecordingAndIsReportedAsZeros) {
    storeDword(7);
    RecordFailure("qc", 75);
    EXPECT_EQ(storedValue(), "<type 4>");  // REG_DWORD, untouched

    ASSERT_TRUE(ReportFailure(link));
    ASSERT_EQ(link.messages().size(), 1u);
    EXPECT_TRUE(textFieldZeroAfter(link.messages()[0], 0));
    EXPECT_EQ(storedValue(), "<absent>");
}

TEST_F(FailureRecordRegistry, MissingKeySendsAndCreatesNothing) {
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    EXPECT_FALSE(keyExists());
}

TEST_F(FailureRecordRegistry, OverlongValues) {
    auto key = platform::SettingsKey::create(kSettingsKeyPath);
    ASSERT_TRUE(key);
    // 255 characters do not fit the reader's 255-byte buffer: deleted unsent.
    ASSERT_TRUE(key->writeString(kFailureValueName, std::string(255, 'x').c_str()));
    // The terminator counts: 255 characters need 256 bytes, one more than the buffer holds, while
    // the 254 below need exactly 255.
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_TRUE(link.messages().empty());
    EXPECT_EQ(storedValue(), "<absent>");

    // 254 characters fit and are sent whole.
    ASSERT_TRUE(key->writeString(kFailureValueName, std::string(254, 'y').c_str()));
    ASSERT_TRUE(ReportFailure(link));
    EXPECT_EQ(reportText(link.messages().at(0)), std::string(254, 'y'));

    // A string too long for the writer's 256-byte buffer counts as absent.
    ASSERT_TRUE(key->writeString(kFailureValueName, std::string(300, 'z').c_str()));
    // 300 characters and a terminator need 301 bytes, so the writer cannot read the old value and
    // replaces it, unlike a readable record, which it would keep.
    RecordFailure("so", 104);
    EXPECT_EQ(storedValue(), "we:so:104");
}

// The record is removed whether or not the send succeeds, so a failed report is lost rather than
// retried.
TEST_F(FailureRecordRegistry, FailedSendStillRemovesTheRecord) {
    RecordFailure("qc", 75);
    link.failSends = true;
    EXPECT_FALSE(ReportFailure(link));
    EXPECT_EQ(storedValue(), "<absent>");
}

TEST(SettingsKeyRegistry, ReadResultsAndUntouchedBuffer) {
    const char* path = "Software\\Lumox\\settings-test";
    ASSERT_TRUE(platform::deleteSettingsKey(path));
    EXPECT_EQ(platform::SettingsKey::open(path), nullptr);
    auto key = platform::SettingsKey::create(path);
    ASSERT_TRUE(key);
    char buffer[8] = "keep";
    EXPECT_EQ(key->readString("v", buffer, sizeof buffer), platform::ReadResult::kNotFound);
    ASSERT_TRUE(key->writeString("v", "12345678"));  // 9 bytes with the terminator
    // 9 bytes do not fit into 8, and the buffer must keep its old content instead of a truncated
    // string. Seven characters and the terminator then fit exactly.
    EXPECT_EQ(key->readString("v", buffer, sizeof buffer), platform::ReadResult::kMoreData);
    EXPECT_STREQ(buffer, "keep");
    ASSERT_TRUE(key->writeString("v", "1234567"));
    EXPECT_EQ(key->readString("v", buffer, sizeof buffer), platform::ReadResult::kOk);
    EXPECT_STREQ(buffer, "1234567");
    ASSERT_TRUE(key->writeDword("v", 1));
    EXPECT_EQ(key->readString("v", buffer, sizeof buffer), platform::ReadResult::kWrongType);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_TRUE(key->deleteValue("v"));
    // Deleting an absent value reports false, whereas deleting an absent key, at the end of this
    // test, reports success.
    EXPECT_FALSE(key->deleteValue("v"));
    key.reset();
    EXPECT_NE(platform::SettingsKey::open(path), nullptr);
    EXPECT_TRUE(platform::deleteSettingsKey(path));
    EXPECT_EQ(platform::SettingsKey::open(path), nullptr);
    EXPECT_TRUE(platform::deleteSettingsKey(path));  // already gone: still success
}

// The test support's TempConfigHome redirects HKEY_CURRENT_USER to a scratch
// key of this process: settings written meanwhile stay out of the real key.
TEST(TempConfigHomeRegistry, RedirectsTheCurrentUserKey) {
    // Clears the real key first, so that finding it at the end could only mean that the redirected
    // write leaked out.
    ASSERT_TRUE(platform::deleteSettingsKey(kSettingsKeyPath));
    {
        test::TempConfigHome config;
        RecordFailure("qc", 75);
        auto key = platform::SettingsKey::open(kSettingsKeyPath);
        ASSERT_TRUE(key);
        char text[32] = {};
        EXPECT_EQ(key->readString(kFailureValueName, text, sizeof text), platform::ReadResult::kOk);
        EXPECT_STREQ(text, "we:qc:75");
    }
    // Runs after the scope has closed and config is destroyed, so it looks at the real key again
    // and not at the scratch one.
    EXPECT_FALSE(keyExists());
}

}  // namespace
}  // namespace lumox
