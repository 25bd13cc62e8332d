#pragma once

// lumox-vcam's reading of the buffers each device call must carry: the words
// of open, close and query, the reply capacity of every call and the bounds of
// a microphone write. A frame's size is judged by FrameJudge.

#include <cstdint>
#include <string>
#include <vector>

namespace lumox::vcam {

struct CallCheck {
    const char* what = nullptr;  // the violation's tag; null when the call is sound
    std::string details;
    explicit operator bool() const { return what != nullptr; }
};

CallCheck checkMicrophoneCall(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                              int index);

// `writeCode`: this camera's write code under its protocol.
CallCheck checkCameraCall(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                          int index, std::uint32_t writeCode);

}  // namespace lumox::vcam
