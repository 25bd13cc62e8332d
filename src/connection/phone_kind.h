#pragma once

#include <cstdint>

namespace lumox {

// A phone's kind as its beacon, phone information or usbmuxd record gives it:
// any 16-bit value, kept as received. The engine acts on two of them.
inline constexpr std::int32_t kAdbPhoneKind = 2;     // also reachable through adb
inline constexpr std::int32_t kUsbmuxPhoneKind = 7;  // as usbmuxd's phones report themselves

// Only phones of these two kinds are connected to or selected by id.
constexpr bool isSelectableKind(std::int32_t kind) { return kind == kAdbPhoneKind || kind == kUsbmuxPhoneKind; }

}  // namespace lumox
