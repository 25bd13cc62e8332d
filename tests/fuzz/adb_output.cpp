// Fuzzes the parsing of `adb devices` output, which comes from a child process
// and is not trusted: the ready-serial scan, the device list it feeds and the
// port assignment over that list.
//
// Checks: every serial is the start of one complete line, before "device\r",
// without trailing white space; the list stays within its bounds, holds no
// duplicate, over-long or ":5555" serial, and taking the same serials again
// adds nothing; the assigned ports are all different.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discovery/adb_devices.h"
#include "corpus_guard.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumox;
    const std::string output(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> serials = readyDeviceSerials(output);

    std::size_t start = 0;
    std::size_t next = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end + 1 - start);
        const std::size_t state = line.find("device\r");
        if (state == std::string::npos) continue;
        if (next >= serials.size()) fail();
        const std::string& serial = serials[next++];
        if (serial.size() > state || line.compare(0, serial.size(), serial) != 0) fail();
        if (!serial.empty() && std::isspace(static_cast<unsigned char>(serial.back()))) fail();
        for (std::size_t i = serial.size(); i < state; ++i)
            if (!std::isspace(static_cast<unsigned char>(line[i]))) fail();
    }
    if (next != serials.size()) fail();

    std::vector<AdbDevice> devices;
    appendNewDevices(devices, serials);
    if (appendNewDevices(devices, serials) != 0 || devices.size() > kMaxAdbDevices) fail();
    std::set<std::string> seen;
    for (const AdbDevice& d : devices) {
        if (d.serial.size() > kMaxSerialLength || d.serial.find(":5555") != std::string::npos) fail();
        if (!seen.insert(d.serial).second) fail();
    }

    std::set<std::uint16_t> ports;
    for (AdbDevice& d : devices) {
        d.infoPort = nextPort(devices, 4600, &AdbDevice::infoPort);
        if (!ports.insert(d.infoPort).second) fail();
    }
    return 0;
}
