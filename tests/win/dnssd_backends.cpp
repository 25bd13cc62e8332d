// The DNS-SD back ends' system interfaces as a Windows machine without Bonjour
// offers them (the Wine prefix): "dnssd.dll" is absent, so every Bonjour call
// reports the service as not running; the "dnsapi.dll" table is filled from
// what the system has, and RtlGetVersion answers the version test.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dnssd.h"

namespace lumox {
namespace {

using namespace platform;

void onBrowse(bonjour::ServiceRef, std::uint32_t, std::uint32_t, bonjour::Error, const char*, const char*,
              const char*, void*) {}

TEST(DnssdBackends, BonjourWithoutItsLibraryReportsNotRunning) {
    bonjour::ServiceRef ref = nullptr;
    EXPECT_EQ(bonjour::browse(&ref, 0, 0, "_lumoxwebcam._tcp", nullptr, onBrowse, nullptr),
              bonjour::kDnsServiceErrServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(bonjour::refSockFD(nullptr), -1);
    bonjour::refDeallocate(nullptr);
}

TEST(DnssdBackends, SystemTableAndVersion) {
    const dnsapi::FunctionTable& table = dnsapi::systemTable();
    ASSERT_NE(table.osVersion, nullptr);
    std::uint32_t major = 0, build = 0;
    EXPECT_TRUE(table.osVersion(&major, &build));
    EXPECT_GE(major, 6u);
    EXPECT_NE(table.lastError, nullptr);
    // The browse and resolve entries come as a set or not at all.
    EXPECT_EQ(table.browse == nullptr, table.browseCancel == nullptr);
    EXPECT_EQ(table.resolve == nullptr, table.resolveCancel == nullptr);
    std::printf("dnsapi service functions: browse %s, resolve %s; version %u build %u\n",
                table.browse ? "present" : "absent", table.resolve ? "present" : "absent", major, build);
}

}  // namespace
}  // namespace lumox
