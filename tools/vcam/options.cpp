#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumox::vcam {
namespace {

const char* kUsage =
    "usage: lumox-vcam [options]\n"
    "  The virtual camera + microphone driver: serves the device sockets of each\n"
    "  instance in the device directory (LUMOX_DEVICE_DIR, else\n"
    "  $XDG_RUNTIME_DIR/lumox-devices) and creates its section, mutex and event.\n"
    "  --instances N          instances 0 .. N-1 (1 to 4, default 1)\n"
    "  --mode section|device  section mode (default) or device-call mode\n"
    "  --protocol P           camera protocol in device-call mode (default 100)\n"
    "  --open WxH             an application has the camera open at W x H\n"
    "                         (negative H: bottom-up rows); default: none\n"
    "  --format F             its format code 0-3 (default 1)\n"
    "  --fps R                its frame rate (default 30)\n"
    "  --section-version V    version word of the section (default 6); in device\n"
    "                         mode a section of this version is created too\n"
    "  --capability C         capability word (default 2)\n"
    "  --mic-status S         microphone query status (default 1)\n"
    "  --no-microphone        create no microphone device\n"
    "  --no-camera            create no camera device\n"
    "  --fail-mic-query       the microphone query fails\n"
    "  --fail-camera-query    the camera query fails\n"
    "  --mic-backlog LIST     report held = written + the next value of LIST\n"
    "                         (comma separated, cycled); default: drain in real time\n"
    "  --control-value V      driver control value (default 0)\n"
    "  --control-flag F       driver control flag (default 0)\n"
    "  --png PATH             write the last frame of instance 0 as PNG at exit\n"
    "  --wav PATH             write what microphone 0 receives as WAV\n"
    "  --no-frame-lines       no line per frame\n"
    "  --no-audio-lines       no line per audio write\n"
    "Commands on stdin, one a line (I = instance, default 0):\n"
    "  open W H F FPS [I] | close [I] | value V [I] | flag F [I]\n"
    "  hold [I] | consume [I] | lock MS [I] | slots [I] | snapshot PATH [I] | stats | quit\n"
    "stdout, one line per event: ready, mic-open/-close, camera-open/-close,\n"
    "  attached, application, frame (slot, bytes, stamp, format, count, latency_ms:\n"
    "  section mode from the frame event to the copy, device-call mode the frame's\n"
    "  transfer), audio (bytes, held), stats (fps, latency_ms) every 2 s, png,\n"
    "  locked/unlocked, ok <command>, error ..., exit.\n";

bool number(const char* text, std::int64_t& out) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    if (!end || *end || end == text) return false;
    out = value;
    return true;
}

}  // namespace

bool parseSize(const std::string& text, std::int32_t& width, std::int32_t& height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (!number(text.substr(0, x).c_str(), w) || !number(text.substr(x + 1).c_str(), h)) return false;
    if (w <= 0 || w > 16384 || h == 0 || h < -16384 || h > 16384) return false;
    width = std::int32_t(w);
    height = std::int32_t(h);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::int64_t value = 0;
        auto numeric = [&](std::int64_t low, std::int64_t high) {
            return hasValue && number(argv[++i], value) && value >= low && value <= high;
        };
        bool ok = true;
        if (arg == "--instances") {
            ok = numeric(1, 4);
            options.instances = int(value);
        } else if (arg == "--mode" && hasValue) {
            const std::string mode = argv[++i];
            ok = mode == "section" || mode == "device";
            options.sectionMode = mode == "section";
        } else if (arg == "--protocol") {
            ok = numeric(0, 0xffffffffll);
            options.protocol = std::uint32_t(value);
        } else if (arg == "--open" && hasValue) {
            ok = parseSize(argv[++i], options.application.width, options.application.height);
        } else if (arg == "--format") {
            ok = numeric(0, 0xffffffffll);
            options.application.format = std::int32_t(std::uint32_t(value));
        } else if (arg == "--fps" && hasValue) {
            char* end = nullptr;
            options.application.fps = std::strtof(argv[++i], &end);
            ok = end && !*end;
        } else if (arg == "--section-version") {
            ok = numeric(0, 0xffffffffll);
            options.sectionVersion = value;
        } else if (arg == "--capability") {
            ok = numeric(0, 0xffffffffll);
            options.capability = std::uint32_t(value);
        } else if (arg == "--mic-status") {
            ok = numeric(0, 0xffffffffll);
            options.micStatus = std::uint32_t(value);
        } else if (arg == "--no-microphone") {
            options.microphone = false;
        } else if (arg == "--no-camera") {
            options.camera = false;
        } else if (arg == "--fail-mic-query") {
            options.failMicQuery = true;
        } else if (arg == "--fail-camera-query") {
            options.failCameraQuery = true;
        } else if (arg == "--mic-backlog" && hasValue) {
            std::string list = argv[++i];
            std::size_t start = 0;
            while (ok && start <= list.size()) {
                const std::size_t comma = list.find(',', start);
                const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                std::int64_t entry = 0;
                ok = number(item.c_str(), entry) && entry > -100'000'000 && entry < 100'000'000;
                if (ok) options.micBacklog.push_back(entry);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--control-value") {
            ok = numeric(0, 0xffffffffll);
            options.controlValue = std::uint32_t(value);
        } else if (arg == "--control-flag") {
            ok = numeric(0, 0xffffffffll);
            options.controlFlag = std::uint32_t(value);
        } else if (arg == "--png" && hasValue) {
            options.png = argv[++i];
        } else if (arg == "--wav" && hasValue) {
            options.wav = argv[++i];
        } else if (arg == "--no-frame-lines") {
            options.frameLines = false;
        } else if (arg == "--no-audio-lines") {
            options.audioLines = false;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "lumox-vcam: bad argument '%s'\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

}  // namespace lumox::vcam
