// The Linux settings store (one file a value under the user's configuration
// directory): where it lives, a write that cannot land, and removing a key.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "temp_config.h"

namespace lumox {
namespace {

constexpr const char* kKey = "Software\\Lumox\\settings-test";

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Sets or clears an environment variable for the lifetime of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_)
            setenv(name_, previous_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string previous_;
    bool had_ = false;
};

// Without XDG_CONFIG_HOME (unset or empty) the store lives in ~/.config; with
// neither that nor HOME there is no store, and nothing is written anywhere.
TEST(SettingsFiles, TheStoreFollowsXdgConfigHomeThenHome) {
    test::TempConfigHome home;
    for (const char* xdg : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME empty" : "XDG_CONFIG_HOME unset");
        ScopedVariable config("XDG_CONFIG_HOME", xdg);
        {
            ScopedVariable user("HOME", home.path().c_str());
            auto key = platform::SettingsKey::create(kKey);
            ASSERT_TRUE(key);
            ASSERT_TRUE(key->writeString("name", "value"));
            struct stat st {};
            EXPECT_EQ(stat((home.path() + "/.config/Lumox/settings-test/name").c_str(), &st), 0);
            EXPECT_TRUE(platform::deleteSettingsKey(kKey));
        }
        ScopedVariable noUser("HOME", nullptr);
        EXPECT_FALSE(platform::SettingsKey::create(kKey));
        EXPECT_FALSE(platform::SettingsKey::open(kKey));
        EXPECT_FALSE(platform::deleteSettingsKey(kKey));
    }
}

// A value whose file cannot be replaced (a directory stands in its place)
// fails the write, keeps what was there, and leaves no temporary file.
TEST(SettingsFiles, AWriteThatCannotLandFailsAndLeavesNoTemporaryFile) {
    test::TempConfigHome home;
    auto key = platform::SettingsKey::create(kKey);
    ASSERT_TRUE(key);
    const std::string dir = home.path() + "/Lumox/settings-test";
    ASSERT_EQ(mkdir((dir + "/blocked").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/blocked/inside").c_str(), 0700), 0);
    EXPECT_FALSE(key->writeString("blocked", "text"));
    EXPECT_FALSE(key->writeDword("blocked", 7));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"blocked"});
    EXPECT_EQ(entries(dir + "/blocked"), std::vector<std::string>{"inside"});
    char buffer[16] = "untouched";
    EXPECT_EQ(key->readString("blocked", buffer, sizeof buffer), platform::ReadResult::kError);
    EXPECT_STREQ(buffer, "untouched");
}

// Removing a key takes its values with it; it cannot be opened afterwards.
TEST(SettingsFiles, ADeletedKeyIsGoneWithItsValues) {
    test::TempConfigHome home;
    {
        auto key = platform::SettingsKey::create(kKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->writeString("a", "one"));
        ASSERT_TRUE(key->writeDword("b", 2));
    }
    ASSERT_TRUE(platform::SettingsKey::open(kKey));
    EXPECT_TRUE(platform::deleteSettingsKey(kKey));
    EXPECT_FALSE(platform::SettingsKey::open(kKey));
    EXPECT_TRUE(entries(home.path() + "/Lumox").empty());
}

}  // namespace
}  // namespace lumox
