#pragma once

// The engine's side of the device-call framing of contract/device_calls.h,
// and where the device directory is.

#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/device_calls.h"

namespace lumox::platform::devproto {

using vdev::calls::kChunkSize;
using vdev::calls::kHeaderSize;
using vdev::calls::kMaxInput;
using vdev::calls::kMaxOutput;
using vdev::calls::kMinChunkSize;
using vdev::calls::kReplyHeaderSize;
// The send buffer the engine asks for: room for a few whole chunks.
inline constexpr std::size_t kSendBufferSize = 4 * kChunkSize;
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
