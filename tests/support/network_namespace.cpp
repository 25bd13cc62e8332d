#include "network_namespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumox::test {

bool enterPrivateNetworkNamespace(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("cannot create a network namespace (needs root): ") + std::strerror(errno);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok) why = std::string("cannot bring loopback up: ") + std::strerror(errno);
    close(fd);
    return ok;
}

}  // namespace lumox::test

#include <gtest/gtest.h>

namespace lumox::test {
namespace {

std::string& problem() {
    static std::string text;
    return text;
}

class PrivateNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        if (!enterPrivateNetworkNamespace(why)) problem() = why;
        // The system bus is reached through a file that no network namespace
        // hides; unless a test brings a bus of its own, lead the engine's
        // DNS-SD client to none, so it never talks to the machine's daemon.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumox-no-system-bus", 0);
    }
};

}  // namespace

bool usePrivateNetwork() {
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);
    return true;
}

const std::string& privateNetworkProblem() { return problem(); }

}  // namespace lumox::test
