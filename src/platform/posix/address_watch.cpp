#include "platform/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumox::platform {

// The netlink socket stays subscribed for its whole life, so "requesting the
// next notification" only has to open it once; the signal is pending data.
class AddressWatch::Impl {
public:
    ~Impl() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() {
        if (fd_ >= 0) return true;
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd_ < 0) return false;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }
    bool readable() const {
        if (fd_ < 0) return false;
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLERR));
    }
    void drain() {
        char buffer[8192];
        // Every queued message is consumed; an overflow error (ENOBUFS) is
        // consumed the same way and still counted as a change.
        for (int i = 0; i < 1024; ++i) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno != ENOBUFS) break;
        }
    }

private:
    int fd_ = -1;
};

AddressWatch::AddressWatch() : impl_(std::make_unique<Impl>()) {}
AddressWatch::~AddressWatch() = default;

bool AddressWatch::arm() { return impl_->open(); }

bool AddressWatch::signalled() { return impl_->readable(); }

bool AddressWatch::rearm() {
    impl_->drain();
    return impl_->open();
}

}  // namespace lumox::platform
