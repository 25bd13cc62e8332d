// The preview commands: they drive the seven preview exports the way a host's
// user-interface thread does, and save the render target as a PNG.
//
//   preview-size W H        SetSize
//   preview-alpha A         SetAlpha
//   preview-samples N       SetNumDesiredSamples
//   preview-adapter X Y     SetAdapter
//   preview-surface         GetBackBufferNoRef once, prints the surface size
//   preview-run FPS MS      GetBackBufferNoRef + Render, FPS times a second for MS ms;
//                           on Linux it also tells how many pictures were drawn
//                           and the size of the last one as it arrived
//   preview-save FILE       GetBackBufferNoRef, then the render target as PNG
//   preview-destroy         Destroy
#include "extra_commands.h"

#include <dlfcn.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "command_arguments.h"
#include "host_session.h"

namespace {

constexpr std::int64_t kMaxPreviewSide = 16384;
constexpr std::int64_t kMaxPreviewFps = 1000;
// One hour, in milliseconds.
constexpr std::int64_t kMaxPreviewRunMs = 3'600'000;

// The tests' Linux build of the engine (libengine_testing.so) lets a tool read
// the software render target; the shipped library does not.
using ReadSurface = int32_t (*)(void* surface, uint8_t* pixels, uint32_t capacity, int32_t* width, int32_t* height);

using DrawStats = void (*)(int32_t* drawn, int32_t* lastWidth, int32_t* lastHeight);

// The preview exports come with the session's table; the tests' build adds
// the two that read the render target back.
struct PreviewExports {
    const EngineSymbols& engine;
    ReadSurface readSurface = nullptr;
    DrawStats drawStats = nullptr;
};

PreviewExports previewExports(HostSession& session) {
    void* handle = session.handle();
    return PreviewExports{session.exports(), reinterpret_cast<ReadSurface>(dlsym(handle, "LumoxReadPreviewSurface")),
                          reinterpret_cast<DrawStats>(dlsym(handle, "LumoxPreviewDrawStats"))};
}

// " drawn N picture WxH" where the engine can tell, else nothing.
std::string drawStats(const PreviewExports& exports, int32_t drawnBefore) {
    if (!exports.drawStats) return "";
    int32_t drawn = 0, width = 0, height = 0;
    exports.drawStats(&drawn, &width, &height);
    // The engine's counter keeps running across commands, so the count from before the run is
    // subtracted: 120 before and 180 now print as "drawn 60".
    return " drawn " + std::to_string(drawn - drawnBefore) + " picture " + std::to_string(width) + "x" +
           std::to_string(height);
}

// Gives 0 where the engine has no counter, and passes null for the two sizes it does not need.
int32_t drawnSoFar(const PreviewExports& exports) {
    int32_t drawn = 0;
    if (exports.drawStats) exports.drawStats(&drawn, nullptr, nullptr);
    return drawn;
}

std::string hex(int32_t result) {
    char text[16];
    // The cast shows a negative result as its 32-bit pattern, so -1 prints as 0xffffffff. The ten
    // characters and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "0x%08x", uint32_t(result));
    return text;
}

// "WxH" of the surface, or "none".
std::string describe(const PreviewExports& exports, void* surface) {
    int32_t width = 0, height = 0;
    if (!surface) return "none";
    // A null buffer with capacity 0 asks for the size alone. A result of 0 counts as a failed
    // read.
    if (!exports.readSurface || !exports.readSurface(surface, nullptr, 0, &width, &height)) return "unreadable";
    return std::to_string(width) + "x" + std::to_string(height);
}

// Writes the pixels as 8-bit RGB and drops the alpha byte. bgra has to hold width * height * 4
// bytes with no padding between rows. False means the file could not be opened, written or closed.
bool writePng(const std::string& path, const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // Created before setjmp, so that a jump out of libpng does not skip the vector's construction
    // or destruction.
    std::vector<uint8_t> row(std::size_t(width) * 3);
    // libpng reports an error by jumping back to this point with a nonzero value. The branch then
    // only clears ok, and the clean-up below runs on both paths.
    if (ok && setjmp(png_jmpbuf(png)))
        ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = bgra.data() + std::size_t(y) * std::size_t(width) * 4;
            for (int32_t x = 0; x < width; ++x) {
                // The source order is blue, green, red, alpha and PNG wants red first: the bytes
                // 10, 20, 30, 255 become 30, 20, 10.
                row[std::size_t(x) * 3 + 0] = in[x * 4 + 2];
                row[std::size_t(x) * 3 + 1] = in[x * 4 + 1];
                row[std::size_t(x) * 3 + 2] = in[x * 4 + 0];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first in the condition so that the file is closed even when ok is false. Its
    // result matters too, since buffered data may fail to reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool extraCommand(HostSession& session, const std::string& command, std::istream& in, std::string& error) {
    if (command.rfind("preview-", 0) != 0) return false;
    const PreviewExports exports = previewExports(session);
    auto failed = [&error](const CommandArguments& arguments) {
        error = arguments.error();
        return true;
    };
    constexpr std::int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;

    if (command == "preview-size") {
        CommandArguments arguments(in, "preview-size W H");
        uint32_t width = 0, height = 0;
        if (!arguments.integer("W", 0, kMaxPreviewSide, width) ||
            !arguments.integer("H", 0, kMaxPreviewSide, height) || !arguments.end())
            return failed(arguments);
        HostSession::print("preview-size " + hex(exports.engine.setSize(width, height)));
    } else if (command == "preview-alpha") {
        CommandArguments arguments(in, "preview-alpha A");
        int32_t alpha = 0;
        if (!arguments.integer("A", kInt32Min, kInt32Max, alpha) || !arguments.end()) return failed(arguments);
        HostSession::print("preview-alpha " + hex(exports.engine.setAlpha(alpha)));
    } else if (command == "preview-samples") {
        CommandArguments arguments(in, "preview-samples N");
        uint32_t count = 0;
        if (!arguments.integer("N", 0, UINT32_MAX, count) || !arguments.end()) return failed(arguments);
        HostSession::print("preview-samples " + hex(exports.engine.setNumDesiredSamples(count)));
    } else if (command == "preview-adapter") {
        CommandArguments arguments(in, "preview-adapter X Y");
        LumoxPoint point{0, 0};
        if (!arguments.integer("X", kInt32Min, kInt32Max, point.x) ||
            !arguments.integer("Y", kInt32Min, kInt32Max, point.y) || !arguments.end())
            return failed(arguments);
        HostSession::print("preview-adapter " + hex(exports.engine.setAdapter(point)));
    } else if (command == "preview-surface") {
        CommandArguments arguments(in, "preview-surface");
        if (!arguments.end()) return failed(arguments);
        void* surface = nullptr;
        const int32_t result = exports.engine.getBackBufferNoRef(&surface);
        HostSession::print("preview-surface " + hex(result) + " " + describe(exports, surface));
    } else if (command == "preview-run") {
        // A host's frame loop: fetch the surface (it may change under a
        // display change or a lost device), draw, compose, wait for the next tick.
        CommandArguments arguments(in, "preview-run FPS MS");
        unsigned fps = 0, milliseconds = 0;
        if (!arguments.integer("FPS", 1, kMaxPreviewFps, fps) ||
            !arguments.integer("MS", 0, kMaxPreviewRunMs, milliseconds) || !arguments.end())
            return failed(arguments);
        const auto period = std::chrono::microseconds(1000000 / fps);
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(milliseconds);
        const int32_t drawnBefore = drawnSoFar(exports);
        unsigned frames = 0, failures = 0, withoutSurface = 0;
        int32_t last = 0;
        void* surface = nullptr;
        for (auto tick = start; tick < end; tick += period) {
            std::this_thread::sleep_until(tick);
            surface = nullptr;
            last = exports.engine.getBackBufferNoRef(&surface);
            if (!surface) ++withoutSurface;
            const int32_t rendered = exports.engine.render();
            if (rendered < 0 || last < 0) ++failures;
            if (rendered < 0) last = rendered;
            ++frames;
        }
        HostSession::print("preview-run frames " + std::to_string(frames) + " failures " + std::to_string(failures) +
                           " without-surface " + std::to_string(withoutSurface) + " last " + hex(last) +
                           " surface " + describe(exports, surface) + drawStats(exports, drawnBefore));
    } else if (command == "preview-save") {
        CommandArguments arguments(in, "preview-save FILE");
        std::string path;
        if (!arguments.word("FILE", path) || !arguments.end()) return failed(arguments);
        void* surface = nullptr;
        const int32_t result = exports.engine.getBackBufferNoRef(&surface);
        int32_t width = 0, height = 0;
        if (!surface || !exports.readSurface || !exports.readSurface(surface, nullptr, 0, &width, &height)) {
            error = "no readable surface (" + hex(result) + ")";
            return true;
        }
        std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
        if (!exports.readSurface(surface, pixels.data(), uint32_t(pixels.size()), &width, &height) ||
            !writePng(path, pixels, width, height)) {
            error = "cannot write " + path;
            return true;
        }
        HostSession::print("preview-saved " + path + " " + std::to_string(width) + " " + std::to_string(height));
    } else if (command == "preview-destroy") {
        CommandArguments arguments(in, "preview-destroy");
        if (!arguments.end()) return failed(arguments);
        exports.engine.destroy();
        HostSession::print("preview-destroyed");
    } else {
        return false;
    }
    return true;
}
