#include "options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace lumox::phone {

namespace {

// parseFormats compares after appending, so 256 entries pass and the 257th rejects the whole list.
constexpr std::size_t kMaxFormats = 256;

const std::set<std::string> kValueOptions = {"--control-port",
                                             "--info-port",
                                             "--bind",
                                             "--id",
                                             "--name",
                                             "--kind",
                                             "--formats",
                                             "--ping-interval",
                                             "--keyframe-interval",
                                             "--passcode",
                                             "--passcode-file",
                                             "--passcode-timeout",
                                             "--video-file",
                                             "--video-codec",
                                             "--tone",
                                             "--misbehave",
                                             "--misbehave-after",
                                             "--drop-after",
                                             "--beacon-interval",
                                             "--beacon-interface",
                                             "--beacon-source",
                                             "--seed"};
// Bounds the sizes that can be offered. Session applies its own, lower limit of 4096 to the sizes
// an engine requests.
constexpr std::uint32_t kMaxDimension = 8192;

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. `out` is written only on
// success.
bool parseLong(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty()) return false;
    // strtoll signals overflow through errno but does not clear it on success, so a stale value
    // would reject good input.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // A non-zero `*end` means text was left over, which catches "30fps" as well as input with no
    // digits at all.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parseDouble(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // NaN compares false with both bounds and would pass the range test, hence isfinite.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::optional<Misbehave> parseMisbehave(const std::string& text) {
    if (text == "stall") return Misbehave::kStall;
    if (text == "drop") return Misbehave::kDrop;
    if (text == "oversize") return Misbehave::kOversize;
    if (text == "garbage") return Misbehave::kGarbage;
    if (text == "short-hello") return Misbehave::kShortHello;
    if (text == "undersize") return Misbehave::kUndersize;
    if (text == "short") return Misbehave::kShort;
    if (text == "zero-length-header") return Misbehave::kZeroLengthHeader;
    if (text == "repeat-challenge") return Misbehave::kRepeatChallenge;
    if (text == "ping-only") return Misbehave::kPingOnly;
    if (text == "hello-flood") return Misbehave::kHelloFlood;
    if (text == "notice-flood") return Misbehave::kNoticeFlood;
    return std::nullopt;
}

// The first line of a file, without its line end.
bool readFirstLine(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1024];
    // Only the first 1024 bytes are looked at, so a longer first line is cut there. An empty file
    // gives an empty string and still counts as success.
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string text(buf, n);
    // Stopping at '\r' too keeps a CRLF file from leaving a carriage return in the result. Without
    // a line end, npos makes substr take everything.
    std::size_t end = text.find_first_of("\r\n");
    out = text.substr(0, end);
    return true;
}

}  // namespace

const char* misbehaveName(Misbehave m) {
    switch (m) {
    case Misbehave::kNone: return "none";
    case Misbehave::kStall: return "stall";
    case Misbehave::kDrop: return "drop";
    case Misbehave::kOversize: return "oversize";
    case Misbehave::kGarbage: return "garbage";
    case Misbehave::kShortHello: return "short-hello";
    case Misbehave::kUndersize: return "undersize";
    case Misbehave::kShort: return "short";
    case Misbehave::kZeroLengthHeader: return "zero-length-header";
    case Misbehave::kRepeatChallenge: return "repeat-challenge";
    case Misbehave::kPingOnly: return "ping-only";
    case Misbehave::kHelloFlood: return "hello-flood";
    case Misbehave::kNoticeFlood: return "notice-flood";
    }
    return "?";
}

// Items have the form WxH@FPS, and one bad item rejects the list. In "1920x1080@30,1280x720@30"
// the first comma is at 12, x at 4 and '@' at 9, giving "1920", "1080" and "30"; the next item
// starts at 13.
std::optional<std::vector<VideoFormat>> parseFormats(const std::string& text) {
    std::vector<VideoFormat> formats;
    if (text.empty()) return formats;  // a Hello offering nothing
    std::size_t pos = 0;
    // With <=, a trailing comma leaves pos equal to the size and yields one more, empty item, so
    // "640x480@30," is rejected.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        std::size_t x = item.find('x');
        std::size_t at = item.find('@');
        // The order check keeps at - x - 1 from wrapping around. In "640x@30" that length is 0,
        // and parseLong then refuses the empty height.
        if (x == std::string::npos || at == std::string::npos || at < x) return std::nullopt;
        long long w, h;
        double fps;
        if (!parseLong(item.substr(0, x), 1, kMaxDimension, w) ||
            !parseLong(item.substr(x + 1, at - x - 1), 1, kMaxDimension, h) ||
            !parseDouble(item.substr(at + 1), 0.01, 1000, fps))
            return std::nullopt;
        formats.push_back({std::uint32_t(w), std::uint32_t(h), float(fps)});
        if (formats.size() > kMaxFormats) return std::nullopt;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return formats;
}

// Takes exactly 32 hex digits in either case, with no prefix or separators, high digit first: "3f"
// becomes 3 * 16 + 15 = 63.
std::optional<PhoneId> parsePhoneId(const std::string& hex) {
    if (hex.size() != 32) return std::nullopt;
    PhoneId id{};
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[2 * i + std::size_t(k)];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                return std::nullopt;
            v = v * 16 + d;
        }
        id[i] = std::uint8_t(v);
    }
    return id;
}

// Inverse of parsePhoneId, except that the digits come out in lower case whatever the input used.
std::string phoneIdHex(const PhoneId& id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : id) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

const char* usageText() {
    return "usage: lumox-phone [options]   (commands on stdin; see tools/phone/README.md)\n"
           "  --control-port N     control port (4699; 0 = any free port)\n"
           "  --info-port N        information port (4697; 0 = any free port)\n"
           "  --bind ADDR          listen address (0.0.0.0; '::' for IPv6 + IPv4)\n"
           "  --id HEX32           phone id (random)\n"
           "  --name TEXT          phone name\n"
           "  --kind N             phone kind (2)\n"
           "  --hevc               announce HEVC in Hello\n"
           "  --formats LIST       offered formats, e.g. 1920x1080@30,1280x720@30\n"
           "  --ping-interval S    seconds between pings (1; 0 = none)\n"
           "  --keyframe-interval S seconds between keyframes (1)\n"
           "  --passcode TEXT      challenge the engine for this passcode\n"
           "  --passcode-file PATH the passcode is the first line of PATH\n"
           "  --passcode-timeout S close when no answer came within S seconds (5)\n"
           "  --no-audio, --no-video\n"
           "  --video-file PATH    stream an Annex-B file instead of the pattern\n"
           "  --video-codec C      codec of --video-file: h264 | hevc\n"
           "  --tone HZ            audio tone frequency (440)\n"
           "  --misbehave MODE     stall | drop | oversize | garbage | short | short-hello | undersize\n"
           "                       | zero-length-header | repeat-challenge | ping-only | hello-flood\n"
           "                       | notice-flood\n"
           "  --misbehave-after N  media packets sent before misbehaving (2)\n"
           "  --beacon             send multicast beacons\n"
           "  --beacon-interval S  seconds between beacons (1)\n"
           "  --beacon-interface IF  interface for the beacons (system's choice)\n"
           "  --beacon-source A    IPv4 beacons only, sent from address A\n"
           "  --dnssd              publish the DNS-SD service through Avahi\n"
           "  --quit-on-eof        quit when stdin reaches its end\n"
           "  --seed N             seed of the random generator\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help) {
    Options o;
    help = false;
    bool formatsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // A bad value: the error names it and the form the option takes.
        auto bad = [&](const std::string& v, const char* expected) {
            error = arg + " must be " + expected + ", not '" + v + "'";
            return std::nullopt;
        };
        std::string v;
        long long n;
        double d;
        if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        } else if (arg == "--hevc") {
            o.hevc = true;
        } else if (arg == "--no-audio") {
            o.noAudio = true;
        } else if (arg == "--no-video") {
            o.noVideo = true;
        } else if (arg == "--beacon") {
            o.beacon = true;
        } else if (arg == "--dnssd") {
            o.dnssd = true;
        } else if (arg == "--quit-on-eof") {
            o.quitOnEof = true;
        } else if (!kValueOptions.contains(arg)) {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        } else if (!value(v)) {
            return std::nullopt;
        } else if (arg == "--control-port") {
            if (!parseLong(v, 0, 65535, n)) return bad(v, "a port number from 0 to 65535");
            o.controlPort = int(n);
        } else if (arg == "--info-port") {
            if (!parseLong(v, 0, 65535, n)) return bad(v, "a port number from 0 to 65535");
            o.infoPort = int(n);
        } else if (arg == "--bind") {
            o.bind = v;
        } else if (arg == "--id") {
            auto id = parsePhoneId(v);
            if (!id) return bad(v, "32 hex digits");
            o.id = *id;
            o.idGiven = true;
        } else if (arg == "--name") {
            o.name = v;
        } else if (arg == "--kind") {
            if (!parseLong(v, 0, 65535, n)) return bad(v, "a whole number from 0 to 65535");
            o.kind = int(n);
        } else if (arg == "--formats") {
            auto f = parseFormats(v);
            if (!f) return bad(v, "a list WxH@FPS,WxH@FPS,... (sides 1 to 8192, rate 0.01 to 1000)");
            o.formats = *f;
            formatsGiven = true;
        } else if (arg == "--ping-interval") {
            if (!parseDouble(v, 0, 3600, d)) return bad(v, "a number of seconds from 0 to 3600");
            o.pingInterval = d;
        } else if (arg == "--keyframe-interval") {
            if (!parseDouble(v, 0.05, 60, d)) return bad(v, "a number of seconds from 0.05 to 60");
            o.keyframeInterval = d;
        } else if (arg == "--passcode") {
            o.passcode = v;
        } else if (arg == "--passcode-file") {
            std::string text;
            if (!readFirstLine(v, text)) return bad(v, "a readable file");
            o.passcode = text;
        } else if (arg == "--passcode-timeout") {
            if (!parseDouble(v, 0, 1e6, d)) return bad(v, "a number of seconds from 0 to 1000000");
            o.passcodeTimeout = d;
        } else if (arg == "--video-file") {
            o.videoFile = v;
        } else if (arg == "--video-codec") {
            if (v == "h264")
                o.videoCodec = VideoCodec::kH264;
            else if (v == "hevc")
                o.videoCodec = VideoCodec::kHevc;
            else
                return bad(v, "h264 or hevc");
        } else if (arg == "--tone") {
            if (!parseDouble(v, 20, 20000, d)) return bad(v, "a frequency in Hz from 20 to 20000");
            o.toneHz = d;
        } else if (arg == "--misbehave") {
            auto m = parseMisbehave(v);
            if (!m)
                return bad(v,
                           "one of stall, drop, oversize, garbage, short-hello, undersize, short, "
                           "zero-length-header, repeat-challenge");
            o.misbehave = *m;
        } else if (arg == "--misbehave-after" || arg == "--drop-after") {
            if (!parseLong(v, 0, 1'000'000, n)) return bad(v, "a whole number from 0 to 1000000");
            o.misbehaveAfter = int(n);
        } else if (arg == "--beacon-interval") {
            if (!parseDouble(v, 0.01, 3600, d)) return bad(v, "a number of seconds from 0.01 to 3600");
            o.beaconInterval = d;
        } else if (arg == "--beacon-interface") {
            o.beaconInterface = v;
        } else if (arg == "--beacon-source") {
            in_addr parsed{};
            if (inet_pton(AF_INET, v.c_str(), &parsed) != 1) return bad(v, "an IPv4 address such as 10.0.0.2");
            o.beaconSource = v;
        } else if (arg == "--seed") {
            if (!parseLong(v, 0, (1ll << 62), n)) return bad(v, "a whole number from 0 to 2^62");
            o.seed = static_cast<unsigned long long>(n);
        } else {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    if (!formatsGiven) o.formats = {{1920, 1080, 30.0f}, {1280, 720, 30.0f}, {640, 480, 30.0f}};
    // A file of HEVC is announced as HEVC even without --hevc.
    if (!o.videoFile.empty() && o.videoCodec == VideoCodec::kHevc) o.hevc = true;
    return o;
}

}  // namespace lumox::phone
