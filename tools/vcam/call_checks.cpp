/*
 * Judges a device call by its code, input bytes and reply capacity, without touching any device
 * state. The microphone and camera entry points each pick the rule for the code and compare the
 * opening words through hasWords. A call that breaks its rule comes back as a tag plus a text
 * describing the buffers, and one that keeps it as an empty CallCheck.
 */
#include "call_checks.h"

#include <cstdio>

#include "contract/device_contract.h"
#include "little_endian.h"

namespace lumox::vcam {
namespace {

// A microphone write block holds at most 1,920 samples of 16 bits.
constexpr std::size_t kMaxMicrophoneWrite = 3840;

// Lists at most the first eight 32-bit words, so a large frame still gives a short line. Trailing
// bytes that do not fill a word are not shown: 10 input bytes print word0 and word1.
std::string describe(const std::vector<std::uint8_t>& input, std::uint32_t capacity) {
    char text[96];
    std::snprintf(text, sizeof text, "input=%zu capacity=%u", input.size(), capacity);
    std::string out = text;
    for (std::size_t at = 0; at + 4 <= input.size() && at < 32; at += 4) {
        std::snprintf(text, sizeof text, " word%zu=%u", at / 4, readU32(input.data() + at));
        out += text;
    }
    return out;
}

// Exactly `size` input bytes starting with `first`, `index` (when `size` >= 8)
// and zeros after them.
bool hasWords(const std::vector<std::uint8_t>& input, std::size_t size, std::uint32_t first, int index) {
    // The exact size is tested first, which keeps the word reads below inside the buffer.
    if (input.size() != size) return false;
    if (size >= 4 && readU32(input.data()) != first) return false;
    if (size >= 8 && readU32(input.data() + 4) != std::uint32_t(index)) return false;
    for (std::size_t at = 8; at < size; ++at)
        if (input[at] != 0) return false;
    return true;
}

CallCheck fault(const char* what, const std::vector<std::uint8_t>& input, std::uint32_t capacity) {
    return CallCheck{what, describe(input, capacity)};
}

}  // namespace

CallCheck checkMicrophoneCall(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                              int index) {
    switch (code) {
    case vdev::kIoctlOpen:
        // Open returns no data, so its reply capacity must be zero.
        if (!hasWords(input, vdev::kOpenInputSize, vdev::kMicrophoneOpenWord, index) || capacity != 0)
            return fault("mic-open-buffer", input, capacity);
        return {};
    case vdev::kIoctlClose:
        if (!input.empty() || capacity != 0) return fault("mic-close-buffer", input, capacity);
        return {};
    case vdev::kIoctlQuery:
        // The first word of a microphone query must be 0, unlike open, which carries its own word;
        // the index follows in both.
        if (!hasWords(input, vdev::kMicrophoneQueryInputSize, 0, index) ||
            capacity != vdev::kMicrophoneQueryReplySize)
            return fault("mic-query-buffer", input, capacity);
        return {};
    case vdev::kIoctlWrite:
        // Samples are two bytes each, so an odd length would split one: 3840 bytes pass as 1,920
        // samples, while 3839 and 3842 are rejected.
        if (input.empty() || input.size() % 2 != 0 || input.size() > kMaxMicrophoneWrite ||
            capacity != vdev::kMicrophoneWriteReplySize)
            return fault("mic-write-buffer", input, capacity);
        return {};
    // An unknown code is itself a violation, and the details then hold the code instead of the
    // buffer words.
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "code=0x%08x", code);
        return CallCheck{"mic-code", text};
    }
    }
}

CallCheck checkCameraCall(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                          int index, std::uint32_t writeCode) {
    // The write code is known only at run time and so cannot be a case label. Only the reply
    // capacity is checked here; the frame size is judged elsewhere.
    if (code == writeCode) {
        if (capacity != vdev::kCameraWriteReplySize) return fault("camera-write-buffer", input, capacity);
        return {};
    }
    switch (code) {
    case vdev::kIoctlOpen:
        if (!hasWords(input, vdev::kOpenInputSize, vdev::kCameraWord, index) || capacity != 0)
            return fault("camera-open-buffer", input, capacity);
        return {};
    case vdev::kIoctlClose:
        // A camera close names its device with the same words as open, whereas a microphone close
        // must carry no input.
        if (!hasWords(input, vdev::kOpenInputSize, vdev::kCameraWord, index) || capacity != 0)
            return fault("camera-close-buffer", input, capacity);
        return {};
    case vdev::kIoctlQuery:
        // Two input lengths are accepted for a camera query, and either must hold the camera word,
        // the index and zeros in any remaining bytes.
        if ((!hasWords(input, vdev::kCameraQueryShortInputSize, vdev::kCameraWord, index) &&
             !hasWords(input, vdev::kCameraQueryInputSize, vdev::kCameraWord, index)) ||
            capacity != vdev::kCameraQueryReplySize)
            return fault("camera-query-buffer", input, capacity);
        return {};
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "code=0x%08x expected-write=0x%08x", code, writeCode);
        return CallCheck{"camera-code", text};
    }
    }
}

}  // namespace lumox::vcam
