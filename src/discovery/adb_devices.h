#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/messages.h"

namespace lumox {

// One Android phone that adb lists as ready, with the two local ports it is
// forwarded to and what it last answered.
struct AdbDevice {
    static constexpr std::size_t kInfoSize = msg::kPhoneInfoSize;

    std::string serial;
    std::uint16_t infoPort = 0;     // local port forwarded to the phone's 4697
    std::uint16_t controlPort = 0;  // local port forwarded to the phone's 4699
    std::array<std::uint8_t, kInfoSize> info{};
    bool unanswered = false;

    std::int32_t infoKind() const { return msg::phoneInfoKind(info.data()); }
};

// The serials of the ready devices in `adb devices` output, in order: lines
// holding "device\r", the serial being the text before it without trailing
// white space. Text after the last line end is ignored.
std::vector<std::string> readyDeviceSerials(const std::string& output);

// Appends the serials not listed yet (and not adb-over-network ones, ":5555");
// returns how many were appended. The list never grows past kMaxAdbDevices and
// serials longer than kMaxSerialLength are not taken: the output comes from a
// child process and is not trusted.
constexpr std::size_t kMaxAdbDevices = 64;
constexpr std::size_t kMaxSerialLength = 255;
std::size_t appendNewDevices(std::vector<AdbDevice>& devices, const std::vector<std::string>& serials);

// The next free port for device `index`, counted up from `first` over as many
// passes of the list as it has entries (the device's own current port counts).
std::uint16_t nextPort(const std::vector<AdbDevice>& devices, std::uint16_t first, std::uint16_t AdbDevice::*port);

}  // namespace lumox
