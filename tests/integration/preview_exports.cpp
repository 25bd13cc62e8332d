// The seven preview exports as a host reaches them in the shared library, and
// lumox-host's preview commands, which drive them and save the render target.
// Both use the tests' build of the library, which adds the read-back of the
// software render target to the product's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "engine.h"

namespace {

using ReadSurface = int32_t (*)(void*, uint8_t*, uint32_t, int32_t*, int32_t*);

// Each test opens the library itself and looks the exports up by name, so an export that is absent
// or renamed shows up as a test failure and not as a link error. The handle is the only state kept
// here; the presenter lives behind the exports.
class PreviewExports : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the library's function references at load time, so an unresolved one
        // fails here and not in the middle of a test.
        handle_ = dlopen(LUMOX_ENGINE_TESTING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown still runs after the assertion in SetUp has failed, and then the handle is
        // null.
        if (handle_) dlclose(handle_);
    }

    template <typename F>
    F get(const char* name) {
        // dlsym matches the name only. The signature comes from F, which the test takes from the
        // declarations in engine.h, so a changed prototype there changes the call too.
        auto f = reinterpret_cast<F>(dlsym(handle_, name));
        // This check is not fatal, so one run reports each missing name before the test's
        // ASSERT_TRUE stops it.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    void* handle_ = nullptr;
};

TEST_F(PreviewExports, ExportsDriveThePresenterInTheLibrary) {
    auto setSize = get<decltype(&SetSize)>("SetSize");
    auto setAlpha = get<decltype(&SetAlpha)>("SetAlpha");
    auto setSamples = get<decltype(&SetNumDesiredSamples)>("SetNumDesiredSamples");
    auto setAdapter = get<decltype(&SetAdapter)>("SetAdapter");
    auto getBackBuffer = get<decltype(&GetBackBufferNoRef)>("GetBackBufferNoRef");
    auto render = get<decltype(&Render)>("Render");
    auto destroy = get<decltype(&Destroy)>("Destroy");
    auto read = get<ReadSurface>("LumoxReadPreviewSurface");
    ASSERT_TRUE(setSize && setAlpha && setSamples && setAdapter && getBackBuffer && render && destroy && read);

    EXPECT_EQ(render(), 0);  // no presenter yet
    void* surface = nullptr;
    ASSERT_EQ(getBackBuffer(&surface), 0);
    ASSERT_NE(surface, nullptr);
    int32_t width = 0, height = 0;
    // With a null buffer of size 0 the read only reports the dimensions. It returns 1 for the
    // current target and 0 for one that no longer exists.
    ASSERT_EQ(read(surface, nullptr, 0, &width, &height), 1);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 1024);

    EXPECT_EQ(setSize(320, 240), 0);
    EXPECT_EQ(setAlpha(1), 0);
    EXPECT_EQ(setSamples(4), 0);
    EXPECT_EQ(setAdapter(LumoxPoint{-100000, -100000}), 0);
    void* resized = nullptr;
    ASSERT_EQ(getBackBuffer(&resized), 0);
    ASSERT_EQ(read(resized, nullptr, 0, &width, &height), 1);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(read(surface, nullptr, 0, &width, &height), 0);  // the old target is gone
    EXPECT_EQ(render(), 0);                                    // no picture pending

    destroy();
    EXPECT_EQ(read(resized, nullptr, 0, &width, &height), 0);
    EXPECT_EQ(render(), 0);
}

// Needs at + 3 to be inside the string. The casts through uint8_t matter where char is signed: the
// byte 0xC8 would otherwise sign-extend and set the higher bits. The bytes 00 00 01 40 give 0x140,
// or 320.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// A file that can't be opened gives an empty string, which the callers notice through their size
// or content checks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PreviewHostCommands, HostRunsThePreviewAndSavesTheRenderTargetAsPng) {
    const lumox::test::TempDir scratch;
    const std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    const std::string script = dir + "/preview_script.txt";
    const std::string output = dir + "/preview_output.txt";
    const std::string png = dir + "/preview.png";
    std::remove(png.c_str());
    {
        // The enclosing block closes the stream, so the whole script is on disk before the host
        // reads it.
        std::ofstream out(script);
        out << "preview-size 320 200\n"
               "preview-surface\n"
               "preview-run 100 100\n"
               "preview-save "
            << png
            << "\n"
               "preview-destroy\n"
               "preview-save "
            << dir
            << "/second.png\n"
               "quit\n";
    }
    const std::string command = std::string(LUMOX_BIN_DIR) + "/lumox-host --engine " + LUMOX_ENGINE_TESTING_LIBRARY +
                                " < " + script + " > " + output + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(output);
    const std::string log = readFile(output);
    EXPECT_NE(log.find("preview-size 0x00000000"), std::string::npos) << log;
    EXPECT_NE(log.find("preview-surface 0x00000000 320x200"), std::string::npos) << log;
    EXPECT_NE(log.find("preview-run frames 10 failures 0 without-surface 0 last 0x00000000 surface 320x200 drawn 0 "
                       "picture 0x0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("preview-saved " + png + " 320 200"), std::string::npos) << log;
    EXPECT_NE(log.find("preview-destroyed"), std::string::npos) << log;
    // After Destroy the next call builds a new presenter with the default size.
    EXPECT_NE(log.find("preview-saved " + dir + "/second.png 1024 1024"), std::string::npos) << log;

    const std::string bytes = readFile(png);
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13 and
    // CRC 4. Width and height therefore start at bytes 16 and 20.
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(bytes, 16), 320u);
    EXPECT_EQ(bigEndian(bytes, 20), 200u);
}

}  // namespace
