#pragma once

// Command line of lumox-phone (see README.md for the full list).

#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace lumox::phone {

enum class VideoCodec { kH264, kHevc };

enum class Misbehave {
    kNone,
    kStall,
    kDrop,
    kOversize,
    kGarbage,
    kShortHello,
    kUndersize,
    kShort,
    kZeroLengthHeader,
    kRepeatChallenge,
    kPingOnly,
    kHelloFlood,
    kNoticeFlood
};

const char* misbehaveName(Misbehave m);

struct Options {
    int controlPort = 4699;  // 0: any free port
    int infoPort = 4697;     // 0: any free port
    std::string bind = "0.0.0.0";

    PhoneId id{};
    bool idGiven = false;
    std::string name = "Lumox Phone";
    int kind = 2;

    bool hevc = false;
    std::vector<VideoFormat> formats;
    double pingInterval = 1.0;  // seconds; 0 disables pings
    double keyframeInterval = 1.0;

    std::optional<std::string> passcode;  // never printed
    double passcodeTimeout = 5.0;         // seconds without an answer before closing

    bool noAudio = false;
    bool noVideo = false;
    std::string videoFile;
    VideoCodec videoCodec = VideoCodec::kH264;
    double toneHz = 440.0;

    Misbehave misbehave = Misbehave::kNone;
    int misbehaveAfter = 2;  // media packets sent before the misbehaviour starts

    bool beacon = false;
    double beaconInterval = 1.0;
    std::string beaconInterface;  // empty: the system's choice
    std::string beaconSource;     // IPv4 beacons only, from this address; empty: both families
    bool dnssd = false;

    bool quitOnEof = false;
    std::optional<unsigned long long> seed;
};

// Parses argv. On failure returns nullopt and puts a message in `error`;
// `help` is set for --help.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help);

std::optional<std::vector<VideoFormat>> parseFormats(const std::string& text);
std::optional<PhoneId> parsePhoneId(const std::string& hex);
std::string phoneIdHex(const PhoneId& id);

const char* usageText();

}  // namespace lumox::phone
