/*
 * Turns numbers reported by the engine into fixed English phrases. Phone states and open results
 * each go through a switch, while a failure record is first split into an area and a number, which
 * are then looked up together in a constant table. No function keeps state or depends on another,
 * so they can be called in any order. Numbers without an entry still get a generic phrase; only
 * text that is not a well-formed failure record gives an empty string.
 */
#include "code_meanings.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace {

// One table row. Area and number form the key together, since numbers repeat between areas: 181
// stands under both "mc" and "ob", and 700 under both "mc" and "s". The search takes the first
// match, so a second row with the same pair would never be reached.
struct Meaning {
    const char* area;
    std::int32_t number;
    const char* text;
};

// The failure records the engine writes, by area and number (tools/host/README.md).
constexpr Meaning kFailures[] = {
    {"qc", 75, "arming the notification of address changes failed (instance 0)"},
    {"qc", 812, "the virtual camera asked for an output pixel format the frame writer does not support"},
    {"qc", 90, "the instance's control thread could not be started"},
    {"qc", 91, "an export met an unexpected failure (memory)"},
    {"qc", 247, "a control message shorter than its type needs (the tag carries its length and type)"},
    {"mc", 107, "the adb watcher thread could not be started"},
    {"mc", 108, "the usbmuxd watcher thread could not be started"},
    {"mc", 490, "the network discovery thread could not be started"},
    {"ob", 181, "the in-process frame slots could not be allocated"},
    {"so", 122, "the TCP link's receive buffer could not be allocated"},
    {"so", 123, "the TCP link's connection thread could not be started"},
    {"sd", 41, "the decoder's packet ring could not be allocated"},
    {"sd", 42, "the decoder's codec context could not be allocated"},
    {"sd", 43, "a video packet could not be allocated"},
    {"sd", 44, "the decoder's spare frame could not be allocated"},
    {"sd", 45, "the decoder thread could not be started"},
    {"sd", 46, "the Opus audio decoder could not be created"},
    {"ub", 304, "the usbmuxd link's receive thread could not be started"},
    {"s", 195, "the frame-slot mutex is missing"},
    {"s", 196, "the frame event is missing"},
    {"s", 193, "the frame-slot mutex belongs to another user or is open to others (refused)"},
    {"s", 194, "the frame event belongs to another user or is open to others (refused)"},
    {"s", 277, "the camera section belongs to another user or is open to others (refused; device calls instead)"},
    {"s", 197, "opening the output ran out of memory"},
    {"s", 198, "a tick of the output thread failed (memory)"},
    {"s", 290, "the output thread could not be started"},
    {"s", 700, "the virtual camera driver went away while the output was open"},
    {"s", 724, "the camera asked for a size whose frame does not fit a slot"},
    {"s", 801, "no font for the placeholder's text"},
    {"s", 920, "a preview export met an unexpected failure (memory)"},
    {"ob", 16, "allocating a decoded frame failed"},
    {"mc", 89, "creating the pipe for adb's output failed"},
    {"mc", 106, "starting adb failed (the tag carries the system error)"},
    {"mc", 119, "binding the IPv4 beacon socket failed"},
    {"mc", 181, "binding the IPv6 beacon socket failed"},
    {"mc", 489, "a DNS-SD service name shorter than 32 characters"},
    {"mc", 564, "a DNS-SD instance name (system browser) shorter than 32 characters"},
    {"mc", 682, "the system DNS-SD browse reported an error"},
    {"mc", 700, "a system DNS-SD resolve did not start (the tag carries the system error)"},
    {"so", 104, "creating the TCP socket failed"},
    {"so", 109, "configuring the TCP socket failed"},
    {"so", 159, "sending on the TCP link sent nothing"},
    {"so", 165, "sending on the TCP link reported more bytes than were left"},
    {"so", 219, "waiting for data on the TCP link failed (the tag carries the socket error)"},
    {"so", 239, "a message header too short to frame a message (the tag carries its length and type)"},
    {"so", 211, "a message the link could not receive (the tag carries its numbers and the link's counters)"},
    {"sd", 34, "hardware decoding was asked for but the codec offers none"},
    {"sd", 153, "a video payload larger than the decoder's free input buffer"},
    {"sd", 202, "the decoder refused a packet: it would block"},
    {"sd", 204, "the decoder refused a packet: end of stream"},
    {"sd", 206, "the decoder refused a packet: invalid argument"},
    {"sd", 208, "the decoder refused a packet: out of memory"},
    {"sd", 212, "the decoder refused a packet: another error"},
    {"sd", 228, "taking a frame from the decoder failed: end of stream"},
    {"sd", 230, "taking a frame from the decoder failed: invalid argument"},
    {"sd", 232, "taking a frame from the decoder failed: another error"},
    {"ub", 303, "the usbmuxd link received a header declaring more than 4,000,000 bytes"},
    {"s", 81, "listing the capture devices failed"},
    {"s", 249,
     "opening the virtual microphone failed (the tag carries the instance and the system error; on Linux 13: the "
     "device directory or the driver is another user's)"},
    {"s", 259, "querying the virtual microphone failed"},
    {"s", 278, "the virtual microphone's status is not 1 (section mode)"},
    {"s", 285,
     "opening the virtual camera failed (the tag carries the instance and the system error; on Linux 13: the "
     "device directory or the driver is another user's)"},
    {"s", 296, "querying the virtual camera failed"},
    {"s", 302, "the virtual camera reports a version below 2"},
    {"s", 318, "the virtual camera is not ready"},
    {"s", 566, "the frame-slot mutex was not obtained within 1000 ms (device-call mode)"},
    {"s", 606, "the output mutex was not obtained within 1000 ms while writing a frame"},
    {"s", 723, "the output mutex was not obtained within 1000 ms while changing the output format"},
};

}  // namespace

// Values outside 0 to 4, negative ones included, get the default text, so the result is never
// empty.
std::string phoneStateMeaning(std::int32_t state) {
    switch (state) {
    case 0: return "idle";
    case 1: return "connection failed or lost";
    case 2: return "connecting";
    case 3: return "streaming";
    case 4: return "passcode requested";
    default: return "unknown state";
    }
}

// The negative codes name the device and the step: -1 and -2 are opening and querying the
// microphone, -3 and -4 the same for the camera. Any other value, including a positive one, is
// described as an unknown error.
std::string openResultMeaning(std::int32_t result) {
    switch (result) {
    case 0: return "opened";
    case -1: return "open failed: the virtual microphone cannot be opened";
    case -2: return "open failed: querying the virtual microphone failed";
    case -3: return "open failed: the virtual camera cannot be opened";
    case -4: return "open failed: querying the virtual camera failed";
    case -5: return "open failed: the virtual devices are not ready";
    case -6: return "open failed: the virtual camera's version is below 2";
    default: return "open failed: unknown error";
    }
}

// For "we:so.4.12:239" the last colon is at 10, so the tag is the 7 characters "so.4.12", the
// number is 239 and the area is "so", which selects the text about a message header too short to
// frame a message.
std::string failureRecordMeaning(const std::string& record) {
    const std::string prefix = "we:";
    // Searching from the end lets the tag itself contain colons; only the last one separates the
    // number.
    const std::size_t colon = record.rfind(':');
    // "we:239" is refused here: its only colon, at 2, belongs to the prefix, so there is no tag.
    // Text without any colon already fails the prefix comparison.
    if (record.compare(0, prefix.size(), prefix) != 0 || colon < prefix.size()) return {};
    const std::string tag = record.substr(prefix.size(), colon - prefix.size());
    const std::string numberText = record.substr(colon + 1);
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(numberText.c_str(), &end, 10);
    // The whole text after the colon must be a number: "12x" stops at the x and "abc" at its first
    // letter, so both are refused. An empty tag, as in "we::5", is refused too.
    if (tag.empty() || numberText.empty() || *end != '\0' || errno != 0) return {};
    // Without a dot, find() returns npos and the whole tag becomes the area, so "mc" stays "mc".
    const std::string area = tag.substr(0, tag.find('.'));
    // The area is compared by content, as it is a std::string. The number stays a long, so an
    // oversized value is not cut down to 32 bits and matched by accident.
    for (const Meaning& meaning : kFailures)
        if (area == meaning.area && number == meaning.number) return meaning.text;
    // A well-formed record with no row gets this text rather than an empty string, so callers can
    // tell it from text that is no record.
    return "unknown failure record";
}
