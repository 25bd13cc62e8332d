#pragma once

// The Linux stand-in for device I/O control, as the engine and the driver
// (lumox-vcam) both speak it: each device interface is a Unix seqpacket
// socket in the device directory, named with its hardware id.
//
// A request is one header message {u32 code, u32 input size, u32 output
// capacity} carrying the first input bytes, followed by as many messages of
// further input bytes as needed (each at most kChunkSize). The reply is one
// message {u32 status, u32 output size} followed by the output bytes; status 0
// is success, anything else the error the call fails with. All words are
// little-endian.

#include <cstddef>

#include "contract/device_contract.h"

namespace lumox::vdev::calls {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 8;
// A message carries at most kChunkSize bytes (header included), less when the
// sender's socket buffer is small, never less than kMinChunkSize.
inline constexpr std::size_t kChunkSize = 128 * 1024;
inline constexpr std::size_t kMinChunkSize = 16 * 1024;
// No request carries more input than one whole frame plus slack; no reply more
// output than kMaxOutput.
inline constexpr std::size_t kMaxInput = kSlotDataSize + 4096;
inline constexpr std::size_t kMaxOutput = 4096;

}  // namespace lumox::vdev::calls
