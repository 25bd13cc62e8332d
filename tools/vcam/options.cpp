/*
 * Turns the command line into an Options value and holds the help text. parseOptions walks the
 * arguments from left to right, and each branch stores into its own field, so a repeated option
 * overrides the earlier one, except that the backlog list grows. Integers go through number(),
 * which checks only the syntax; the callers check the range. The first bad argument prints one
 * line to stderr and ends the parse with false, leaving options partly filled, so a caller must
 * not use them then.
 */
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumox::vcam {
namespace {

// The format codes a camera application can open with: RGB24, YUY2, I420, ARGB32.
constexpr std::int64_t kLastFormat = 3;
constexpr float kMinFps = 0.01f;
constexpr float kMaxFps = 1000.0f;

// Has to be kept in step by hand with the branches in parseOptions; a new option that takes a
// value must also be added to kValueOptions below.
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
    "  --format F             its format code 0-3 (default 1): 0 RGB24, 1 YUY2,\n"
    "                         2 I420, 3 ARGB32\n"
    "  --raw-format F         any 32-bit format code instead, to test how the\n"
    "                         engine meets one it does not support\n"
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
    "  --pipewire auto|on|off publish each camera and microphone as PipeWire\n"
    "                         nodes (Linux; lumox_camera_I, lumox_microphone_I):\n"
    "                         auto (default) when a daemon answers, on or fail,\n"
    "                         off never; PNG/WAV output works in every mode\n"
    "  --help                 this text\n"
    "Commands on stdin, one a line (I = instance, default 0):\n"
    "  open W H F FPS [I] | close [I] | value V [I] | flag F [I]\n"
    "  hold [I] | consume [I] | lock MS|until-unlock [I] | unlock [I] | slots [I]\n"
    "  formats [I] | snapshot PATH [I] | stats | quit\n"
    "stdout, one line per event: ready, mic-open/-close, camera-open/-close,\n"
    "  attached, application, frame (slot, bytes, stamp, format, count, latency_ms:\n"
    "  section mode from the frame event to the copy, device-call mode the frame's\n"
    "  transfer), held (slot, stamp: a new frame left in its slot while holding),\n"
    "  audio (bytes, held), stats (fps, latency_ms, audio_bytes, audio_writes,\n"
    "  violations, at: its own clock) every 2 s, png, locked/unlocked, ok <command>, error ..., exit,\n"
    "  and 'violation index=I what=TAG ...' for each breach of the driver contract\n"
    "  by the engine (section slots are read only after the frame event).\n";

// Lets parseOptions say "needs a value" when such an option is the last argument. One left out of
// the list would be reported there as an unknown option or as a bad value, depending on its
// branch.
bool isValueOption(const std::string& arg) {
    static const char* const kValueOptions[] = {
        "--instances",    "--mode",       "--protocol",    "--open",
        "--format",       "--raw-format", "--fps",         "--section-version",
        "--capability",   "--mic-status", "--mic-backlog", "--control-value",
        "--control-flag", "--png",        "--wav",         "--pipewire"};
    for (const char* option : kValueOptions)
        if (arg == option) return true;
    return false;
}

// Parses the whole text as an integer and leaves out untouched on failure. Base 0 accepts C
// notation: "0x10" is 16 and "010" is 8. A number too large for long long is clamped by strtoll to
// its limit rather than rejected, so every caller has to apply a range of its own.
bool number(const char* text, std::int64_t& out) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    // end is where parsing stopped: "12x" leaves it at the x, and an empty text leaves it at the
    // start. Both are refused.
    if (!end || *end || end == text) return false;
    out = value;
    return true;
}

}  // namespace

// Parses WxH, for example "640x-480" for 640 wide with bottom-up rows. The outputs are written
// only when everything is valid, so a failure keeps their old values.
bool parseSize(const std::string& text, std::int32_t& width, std::int32_t& height) {
    // The split is at the first x, so the width cannot be given in hex, while the height can:
    // "1280x0x2d0" is 1280 by 720.
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (!number(text.substr(0, x).c_str(), w) || !number(text.substr(x + 1).c_str(), h)) return false;
    // The limits also make the narrowing to 32 bits below lossless. Height 0 is refused because
    // its sign carries the row order.
    if (w <= 0 || w > 16384 || h == 0 || h < -16384 || h > 16384) return false;
    width = std::int32_t(w);
    height = std::int32_t(h);
    return true;
}

// Every branch that takes a value moves i onto it, so the loop's own ++i goes on to the next
// option and the shared error line at the bottom can show argv[i] as the offending value.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Says only that another argument follows, not that it is a value: in "--png --wav" the
        // text "--wav" becomes the PNG path.
        const bool hasValue = i + 1 < argc;
        // What a bad value should have been, for the error line.
        std::string expected;
        // Starts at 0 for each argument. Branches store it before ok is tested, which does no harm
        // because a false ok ends the parse.
        std::int64_t value = 0;
        // Takes the next argument as an integer within low and high, both included. The expected
        // text is set first so that it is ready for the error line whichever check fails.
        auto numeric = [&](std::int64_t low, std::int64_t high) {
            expected = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
            return hasValue && number(argv[++i], value) && value >= low && value <= high;
        };
        bool ok = true;
        if (!hasValue && isValueOption(arg)) {
            std::fprintf(stderr, "lumox-vcam: %s needs a value (see lumox-vcam --help)\n", arg.c_str());
            return false;
        }
        // Ends the process with status 0 right here, but only when the loop gets this far: in
        // "--bogus --help" the unknown option is reported instead.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--instances") {
            ok = numeric(1, 4);
            options.instances = int(value);
        } else if (arg == "--mode" && hasValue) {
            expected = "section or device";
            const std::string mode = argv[++i];
            ok = mode == "section" || mode == "device";
            options.sectionMode = mode == "section";
        } else if (arg == "--protocol") {
            ok = numeric(0, 0xffffffffll);
            options.protocol = std::uint32_t(value);
        } else if (arg == "--open" && hasValue) {
            expected = "WxH: W from 1 to 16384, H from -16384 to 16384 but not 0, e.g. 1280x720 or 640x-480";
            ok = parseSize(argv[++i], options.application.width, options.application.height);
        } else if (arg == "--format") {
            ok = numeric(0, kLastFormat);
            options.application.format = std::int32_t(value);
        } else if (arg == "--raw-format") {
            ok = numeric(0, 0xffffffffll);
            // Writes the same field as --format, so the later of the two wins. The cast through
            // uint32 keeps the bits, which turns 4294967295 into -1.
            options.application.format = std::int32_t(std::uint32_t(value));
        } else if (arg == "--fps" && hasValue) {
            expected = "a number from 0.01 to 1000";
            char* end = nullptr;
            // The copy has to stay alive until the check below, because end points into it.
            const std::string text = argv[++i];
            const float fps = std::strtof(text.c_str(), &end);
            // The whole text must be used up: "29.97" passes and "30fps" does not. The finite test
            // turns away "inf" and "nan", which strtof accepts.
            ok = !text.empty() && end && !*end && std::isfinite(fps) && fps >= kMinFps && fps <= kMaxFps;
            options.application.fps = fps;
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
            expected = "whole numbers between -100000000 and 100000000, separated by commas";
            std::string list = argv[++i];
            std::size_t start = 0;
            // The <= lets a trailing comma be seen: for "5," start becomes 2, the size of the
            // text, and the empty item there is refused. "100,-50,0" yields 100, -50 and 0,
            // whereas "100,,0" fails at its empty middle item.
            while (ok && start <= list.size()) {
                const std::size_t comma = list.find(',', start);
                const std::string item =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                std::int64_t entry = 0;
                // The limits themselves are excluded: 99999999 is accepted, 100000000 is not.
                ok = number(item.c_str(), entry) && entry > -100'000'000 && entry < 100'000'000;
                // Appends to what is there, so a second --mic-backlog extends the list instead of
                // replacing it.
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
        } else if (arg == "--pipewire" && hasValue) {
            expected = "auto, on or off";
            const std::string mode = argv[++i];
            ok = mode == "auto" || mode == "on" || mode == "off";
            // Any other word maps to auto as well, but ok is already false for it and the parse
            // ends below.
            options.pipewire = mode == "on"    ? PipeWireMode::kOn
                               : mode == "off" ? PipeWireMode::kOff
                                               : PipeWireMode::kAuto;
        } else if (arg == "--no-frame-lines") {
            // Options without a value leave ok true and i where it is, so they cannot reach the
            // bad-value line.
            options.frameLines = false;
        } else if (arg == "--no-audio-lines") {
            options.audioLines = false;
        } else {
            std::fprintf(stderr, "lumox-vcam: unknown option '%s' (see lumox-vcam --help)\n", arg.c_str());
            return false;
        }
        // The one place where rejected values are reported; a new branch only has to set ok and
        // expected.
        if (!ok) {
            std::fprintf(stderr, "lumox-vcam: bad value for %s: '%s' (expected %s)\n", arg.c_str(), argv[i],
                         expected.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace lumox::vcam
