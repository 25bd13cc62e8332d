// The small Windows platform services: the performance counter, socket
// addresses over Winsock's layouts, and DLLs loaded by name.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/process_clock.h"
#include "common/socket_address.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/win32/dynamic_library.h"

namespace lumox {
namespace {

TEST(Win32Clock, CounterAdvancesWithSleep) {
    const std::uint64_t frequency = platform::performanceFrequency();
    ASSERT_GT(frequency, 1000u);
    const std::uint64_t before = platform::performanceCounter();
    const double clockBefore = ProcessClock::now();
    platform::sleepMilliseconds(50);
    const std::uint64_t after = platform::performanceCounter();
    // At least most of the 50 ms passed (Sleep may wake a tick early), and
    // the process clock agrees with the counter.
    EXPECT_GE(double(after - before) / double(frequency), 0.04);
    EXPECT_GE(ProcessClock::now() - clockBefore, 0.04);
}

TEST(Win32SocketAddress, WinsockLayouts) {
    SocketAddress v4 = SocketAddress::ipv4(192, 168, 1, 20, 4699);
    EXPECT_TRUE(v4.isIpv4());
    EXPECT_EQ(v4.family(), AF_INET);
    EXPECT_EQ(v4.length(), 16u);
    EXPECT_EQ(v4.port(), 4699);
    sockaddr_in in;
    std::memcpy(&in, v4.native(), sizeof in);
    EXPECT_EQ(ntohs(in.sin_port), 4699);
    EXPECT_EQ(in.sin_addr.S_un.S_un_b.s_b1, 192);
    EXPECT_EQ(in.sin_addr.S_un.S_un_b.s_b4, 20);

    SocketAddress parsed;
    ASSERT_TRUE(SocketAddress::parse("192.168.1.20", 4699, parsed));
    EXPECT_EQ(parsed, v4);

    SocketAddress v6;
    ASSERT_TRUE(SocketAddress::parse("fe80::1", 4697, v6));
    EXPECT_FALSE(v6.isIpv4());
    EXPECT_EQ(v6.family(), AF_INET6);  // 23 on Windows
    EXPECT_EQ(v6.length(), 28u);
    EXPECT_EQ(v6.port(), 4697);
    sockaddr_in6 in6;
    std::memcpy(&in6, v6.native(), sizeof in6);
    EXPECT_EQ(in6.sin6_addr.s6_addr[0], 0xfe);
    EXPECT_EQ(in6.sin6_addr.s6_addr[15], 1);

    for (const char* bad : {"", "1.2.3", "256.1.1.1", "phone.local", "::g"})
        EXPECT_FALSE(SocketAddress::parse(bad, 1, parsed)) << bad;
}

TEST(Win32DynamicLibrary, LoadsByNameAndReportsAbsence) {
    platform::win32::DynamicLibrary missing({L"lumox-no-such-library.dll", L"lumox-no-such-library-2.dll"});
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.symbol("anything"), nullptr);

    // The second name is tried when the first is absent.
    platform::win32::DynamicLibrary kernel({L"lumox-no-such-library.dll", L"kernel32.dll"});
    EXPECT_TRUE(kernel.loaded());
    EXPECT_NE(kernel.symbol("GetTickCount"), nullptr);
    EXPECT_EQ(kernel.symbol("LumoxNoSuchFunction"), nullptr);
}

// The test executable carries resources/engine.rc as the DLL does.
TEST(Win32Resources, LoadingAnimationIsResource101) {
    const auto bytes = platform::resourceBytes(platform::kLoadingAnimationResource);
    std::ifstream file(LUMOX_SOURCE_DIR "/resources/loading.gif", std::ios::binary);
    ASSERT_TRUE(file) << "resources/loading.gif";
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
    EXPECT_TRUE(platform::resourceBytes(102).empty());
}

}  // namespace
}  // namespace lumox
