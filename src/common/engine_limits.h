#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox {

// The numbers several components must agree on, each defined here once.

// The phone's control port, on the network, through usbmuxd and through adb.
inline constexpr std::uint16_t kPhoneControlPort = 4699;
// The largest control message, header included; receive buffers are this big.
inline constexpr std::uint32_t kMaxMessageSize = 4'000'000;
// The largest video frame: one frame slot's data area (3840 x 2160 x 3 and 32 spare).
inline constexpr std::size_t kLargestFrameBytes = 24'883'232;
// The largest input of one device call: a whole frame plus slack for its other fields.
inline constexpr std::size_t kLargestDeviceInput = kLargestFrameBytes + 4096;
// The engine instances of a process, each with its own camera and microphone.
inline constexpr int kMaxInstances = 4;
// Seconds without a message from a phone after which its link ends.
inline constexpr double kPhoneSilenceSeconds = 10.0;

}  // namespace lumox
