#pragma once

#include <cstdint>

namespace lumox {

// Results of opening an instance's output link (0 is success).
inline constexpr std::int32_t kOpenMicrophoneFailed = -1;
inline constexpr std::int32_t kOpenMicrophoneQueryFailed = -2;
inline constexpr std::int32_t kOpenCameraFailed = -3;
inline constexpr std::int32_t kOpenCameraQueryFailed = -4;
inline constexpr std::int32_t kOpenNotReady = -5;
inline constexpr std::int32_t kOpenProtocolTooOld = -6;
// Memory, a thread or a kernel object could not be had (the failure record
// says which).
inline constexpr std::int32_t kOpenOutOfResources = -7;

}  // namespace lumox
