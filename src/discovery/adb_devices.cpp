/*
 * Turns adb's device listing into AdbDevice entries and finds local ports for them. A port from
 * nextPort must be stored in its entry before the next call, which compares only with ports in the
 * list.
 */
#include "discovery/adb_devices.h"

#include <algorithm>
#include <cctype>

namespace lumox {

std::vector<std::string> readyDeviceSerials(const std::string& output) {
    std::vector<std::string> serials;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end + 1 - start);
        // "ABC\tdevice\r\n" yields "ABC"; a heading with "devices" or a line with "offline" does
        // not match.
        const std::size_t state = line.find("device\r");
        if (state == std::string::npos) continue;
        std::size_t length = state;
        while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1]))) --length;
        serials.push_back(line.substr(0, length));
    }
    return serials;
}

std::size_t appendNewDevices(std::vector<AdbDevice>& devices, const std::vector<std::string>& serials) {
    std::size_t appended = 0;
    for (const std::string& serial : serials) {
        // Checked against the growing list, so a serial repeated in one listing is added once.
        const bool known =
            std::any_of(devices.begin(), devices.end(), [&](const AdbDevice& d) { return d.serial == serial; });
        if (known || serial.find(":5555") != std::string::npos) continue;
        if (serial.empty() || serial.size() > kMaxSerialLength || devices.size() >= kMaxAdbDevices) continue;
        AdbDevice device;
        device.serial = serial;
        devices.push_back(std::move(device));
        ++appended;
    }
    return appended;
}

std::uint16_t nextPort(const std::vector<AdbDevice>& devices, std::uint16_t first, std::uint16_t AdbDevice::*port) {
    std::uint16_t candidate = first;
    // One pass can miss an earlier entry: from 4600 with ports 4601, 4600, the first pass ends at
    // 4601, the second at 4602.
    for (std::size_t pass = 0; pass < devices.size(); ++pass)
        for (const AdbDevice& device : devices)
            if (device.*port == candidate) ++candidate;
    return candidate;
}

}  // namespace lumox
