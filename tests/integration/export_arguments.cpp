// Every export's pointer arguments as a careless host passes them: null,
// empty and over-long texts and ids, a null surface pointer, a null status
// callback. Each is answered as documented (a hash, an error result,
// nothing) and none ends the process. What needs a known phone or a stream
// is in e2e_export_arguments. The library's state is process-wide, so the
// cases run in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_require.h"
#include "loaded_engine.h"
#include "temp_config.h"

namespace {

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
constexpr int32_t kPointerError = int32_t(0x80004003u);  // E_POINTER

// FNV-1a over bytes taken as signed values, sign-extended.
std::uint64_t referenceHash(const std::string& text) {
    std::uint64_t hash = kOffsetBasis;
    for (char c : text) {
        hash ^= std::uint64_t(std::int64_t(static_cast<signed char>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void argumentsOfEveryKind() {
    lumox::test::TempConfigHome home;
    setenv("LUMOX_DEVICE_DIR", (home.path() + "/devices").c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home.path().c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);
    const lumox::test::LoadedEngine engine = lumox::test::loadEngine();

    // No status callback: the open's result has nowhere to go, and is still
    // the index.
    engine.initialize(1, nullptr);
    LUMOX_CHILD_REQUIRE(engine.open() == 0);

    const uint8_t id[16] = {0x2a, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const std::string longPasscode(std::size_t(1) << 20, '\xE9');
    struct PasscodeCase {
        const uint8_t* phoneId;
        const char* passcode;
        std::uint64_t hash;
    };
    const PasscodeCase passcodes[] = {
        {id, nullptr, kOffsetBasis},
        {nullptr, nullptr, kOffsetBasis},
        {nullptr, "1234", referenceHash("1234")},
        {id, "", kOffsetBasis},
        {nullptr, "", kOffsetBasis},
        {id, longPasscode.c_str(), referenceHash(longPasscode)},
    };
    for (const PasscodeCase& c : passcodes) LUMOX_CHILD_REQUIRE(engine.setPasscode(c.phoneId, c.passcode) == c.hash);

    // Texts that name no phone, with no phone known.
    const std::string longText(std::size_t(1) << 20, '4');
    for (const char* text : {static_cast<const char*>(nullptr), "", longText.c_str()}) engine.selectPhone(0, text);

    engine.setCallback(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    engine.setIdleCallback(0, nullptr);

    // A surface pointer of null: E_POINTER, and nothing written through it.
    LUMOX_CHILD_REQUIRE(engine.getBackBufferNoRef(nullptr) == kPointerError);
    void* surface = reinterpret_cast<void*>(1);
    LUMOX_CHILD_REQUIRE(engine.getBackBufferNoRef(&surface) >= 0 || surface == nullptr);
    engine.destroy();
    engine.uninitialize(0);
    std::_Exit(0);
}

TEST(ExportArguments, NullEmptyAndOverLongArgumentsAreAnsweredAsDocumented) {
    EXPECT_EXIT(argumentsOfEveryKind(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
