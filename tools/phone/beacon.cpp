#include "beacon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "console.h"

namespace lumox::phone {

namespace {

constexpr std::uint16_t kBeaconPort = 4698;
constexpr const char* kGroup4 = "239.255.188.58";
constexpr const char* kGroup6 = "ff02::2:d644";

}  // namespace

std::unique_ptr<BeaconSender> BeaconSender::start(const SharedInfo& info, double interval,
                                                  const std::string& interfaceName, std::string& error,
                                                  const std::string& source) {
    std::unique_ptr<BeaconSender> self(new BeaconSender(info, interval));
    if (!interfaceName.empty()) {
        self->interfaceIndex_ = if_nametoindex(interfaceName.c_str());
        if (self->interfaceIndex_ == 0) {
            error = "no interface " + interfaceName;
            return nullptr;
        }
    }
    const int ttl = 1, loop = 1;
    self->v4_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (self->v4_.valid()) {
        ::setsockopt(self->v4_.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(self->v4_.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        if (self->interfaceIndex_) {
            ip_mreqn m{};
            m.imr_ifindex = int(self->interfaceIndex_);
            ::setsockopt(self->v4_.get(), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
        }
    }
    if (!source.empty() && self->v4_.valid()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(self->v4_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::setsockopt(self->v4_.get(), IPPROTO_IP, IP_MULTICAST_IF, &from.sin_addr, sizeof from.sin_addr) != 0) {
            error = "beacon source " + source + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    if (source.empty()) self->v6_ = UniqueFd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (self->v6_.valid()) {
        ::setsockopt(self->v6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
        ::setsockopt(self->v6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
        if (self->interfaceIndex_) {
            unsigned index = self->interfaceIndex_;
            ::setsockopt(self->v6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        }
    }
    if (!self->v4_.valid() && !self->v6_.valid()) {
        error = std::string("beacon sockets: ") + std::strerror(errno);
        return nullptr;
    }
    self->thread_ = std::thread([s = self.get()] { s->run(); });
    return self;
}

// The join must finish before the members go away, since run uses the sockets and info_.
BeaconSender::~BeaconSender() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void BeaconSender::run() {
    sockaddr_in to4{};
    to4.sin_family = AF_INET;
    to4.sin_port = htons(kBeaconPort);
    inet_pton(AF_INET, kGroup4, &to4.sin_addr);
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(kBeaconPort);
    // ff02:: addresses are link-local, so the scope id names the link; 0 leaves the choice to the
    // system.
    to6.sin6_scope_id = interfaceIndex_;
    inet_pton(AF_INET6, kGroup6, &to6.sin6_addr);

    // Each family reports its first success and its first error once, so a
    // missing route does not flood the output.
    int state4 = 0, state6 = 0;  // 0 nothing said yet, 1 ok said, 2 error said
    // state holds the last outcome said, so the results ok, ok, error, error, ok print three
    // lines.
    auto report = [](int& state, const char* family, bool ok) {
        if (ok && state != 1) {
            printLine(std::string("beacon-sent ") + family);
            state = 1;
        } else if (!ok && state != 2) {
            printLine(std::string("beacon-error ") + family + " " + std::strerror(errno));
            state = 2;
        }
    };
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        if (std::chrono::steady_clock::now() >= next) {
            // Fetched anew for each beacon, so a changed block goes out with the next one.
            const Bytes info = info_.get();
            if (v4_.valid())
                report(state4, "ipv4",
                       ::sendto(v4_.get(), info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&to4),
                                sizeof to4) == ssize_t(info.size()));
            if (v6_.valid())
                report(state6, "ipv6",
                       ::sendto(v6_.get(), info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&to6),
                                sizeof to6) == ssize_t(info.size()));
            // Counts from the planned time, not from now, so delays do not add up: with an
            // interval of 1.0 the sends fall due at 0, 1 and 2 seconds after the start.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(interval_));
        }
        // Short naps instead of one long sleep let the destructor's join return soon, even with a
        // long interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace lumox::phone
