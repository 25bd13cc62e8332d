#pragma once

// The Linux stand-in for device I/O control: each device interface is a Unix
// seqpacket socket in the device directory, named with its hardware id, and
// served by the driver (lumox-vcam).
//
// A request is one header message {u32 code, u32 input size, u32 output
// capacity} carrying the first input bytes, followed by as many messages of
// further input bytes as needed (each at most kChunkSize). The reply is one
// message {u32 status, u32 output size} followed by the output bytes; status 0
// is success, anything else the error the call fails with. All words are
// little-endian.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/engine_limits.h"

namespace lumox::platform::devproto {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 8;
// A message carries at most kChunkSize bytes (header included), less when the
// sender's socket buffer is small, never less than kMinChunkSize.
inline constexpr std::size_t kChunkSize = 128 * 1024;
inline constexpr std::size_t kMinChunkSize = 16 * 1024;
// The send buffer the engine asks for: room for a few whole chunks.
inline constexpr std::size_t kSendBufferSize = 4 * kChunkSize;
// No request carries more input than one whole frame plus slack; no reply more
// output than kMaxOutput.
inline constexpr std::size_t kMaxInput = kLargestDeviceInput;
inline constexpr std::size_t kMaxOutput = 4096;
// A device call that gets no answer within this time fails.
inline constexpr int kCallTimeoutMs = 3000;

// The device directory: LUMOX_DEVICE_DIR, else $XDG_RUNTIME_DIR/lumox-devices,
// else /tmp/lumox-devices-<uid>. The engine opens devices only when it is a
// directory of this user with no access for group or others, and only from a
// server running as this user or root; the driver makes it with mode 0700.
std::string deviceDirectory();

// A short tag naming the device directory, so that two drivers with different
// directories (for example parallel tests) use different kernel objects.
std::string deviceScope();

}  // namespace lumox::platform::devproto
