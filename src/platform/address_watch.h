#pragma once

#include <memory>

namespace lumox::platform {

// A watch for changes of the machine's IP addresses (NotifyAddrChange with an
// overlapped record and its event on Windows; an rtnetlink socket subscribed
// to IPv4 and IPv6 address changes elsewhere). It is polled, never waited on.
class AddressWatch {
public:
    AddressWatch();
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // Requests notification of the next change. False when the request
    // neither succeeded nor is pending; the watch is then unusable.
    bool arm();
    // True once a change has happened since the last arm (a zero-time wait).
    bool signalled();
    // Resets the signal and requests the next notification, as one step
    // after a change has been handled. False as for arm.
    bool rearm();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform
