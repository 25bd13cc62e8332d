// Reading `adb devices` output and assigning forwarded ports.
#include <gtest/gtest.h>

#include "discovery/adb_devices.h"

namespace lumox {
namespace {

TEST(AdbDevicesTest, OnlyReadyLinesWithCarriageReturnGiveSerials) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> serials;
    };
    // A row yields a serial only with the state `device` and a complete "\r\n" at its end. In the
    // case of text after the last line end, B's row stops at "\r", so A alone is expected.
    const Case cases[] = {
        {"header, one device, empty line", "List of devices attached\r\nR58M1\tdevice\r\n\r\n", {"R58M1"}},
        {"unauthorized", "List of devices attached\r\nR58M1\tunauthorized\r\n", {}},
        {"no carriage return", "R58M1\tdevice\n", {}},
        {"spaces and a tab before the state", "R58M1  \t device\r\n", {"R58M1"}},
        {"text after the last line end", "A\tdevice\r\nB\tdevice\r", {"A"}},
        {"two devices in order", "B\tdevice\r\nA\tdevice\r\n", {"B", "A"}},
        {"empty output", "", {}},
        {"err", "err", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(readyDeviceSerials(c.output), c.serials) << c.what;
}

TEST(AdbDevicesTest, NetworkSerialsAndKnownSerialsAreNotAppended) {
    std::vector<AdbDevice> devices;
    // Three serials go in and one is added: the network one is refused, and the second R58M1
    // repeats an entry made earlier in the same call.
    EXPECT_EQ(appendNewDevices(devices, {"R58M1", "192.168.1.7:5555", "R58M1"}), 1u);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, "R58M1");
    EXPECT_EQ(appendNewDevices(devices, {"R58M1"}), 0u);
    EXPECT_EQ(appendNewDevices(devices, {""}), 0u);  // a line of only "\tdevice\r"
}

TEST(AdbDevicesTest, HostileOutputIsBounded) {
    std::vector<AdbDevice> devices;
    std::vector<std::string> serials;
    // These serials all differ, so the check for duplicates cannot be what keeps the list short.
    for (int i = 0; i < 1000; ++i) serials.push_back("S" + std::to_string(i));
    serials.push_back(std::string(5000, 'x'));
    appendNewDevices(devices, serials);
    EXPECT_EQ(devices.size(), kMaxAdbDevices);
}

TEST(AdbDevicesTest, ASecondDeviceTakesTheFirstPortsAndMovesTheFirst) {
    std::vector<AdbDevice> devices;
    appendNewDevices(devices, {"A"});
    // The member pointer selects which ports count as taken, so the two kinds are numbered
    // independently, from 4600 and from 4699.
    devices[0].infoPort = nextPort(devices, 4600, &AdbDevice::infoPort);
    devices[0].controlPort = nextPort(devices, 4699, &AdbDevice::controlPort);
    EXPECT_EQ(devices[0].infoPort, 4600);
    EXPECT_EQ(devices[0].controlPort, 4699);

    appendNewDevices(devices, {"A", "B"});
    // Ports are replaced in place, one device at a time. A still holds 4600 when its turn comes,
    // so it moves to 4601; that frees 4600 for B. The control ports go the same way, 4699 to 4700
    // for A and then 4699 for B.
    for (AdbDevice& device : devices) {
        device.infoPort = nextPort(devices, 4600, &AdbDevice::infoPort);
        device.controlPort = nextPort(devices, 4699, &AdbDevice::controlPort);
    }
    EXPECT_EQ(devices[0].infoPort, 4601);
    EXPECT_EQ(devices[0].controlPort, 4700);
    EXPECT_EQ(devices[1].infoPort, 4600);
    EXPECT_EQ(devices[1].controlPort, 4699);
}

}  // namespace
}  // namespace lumox
