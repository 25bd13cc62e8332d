#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour {

// The address lookup that Avahi's Bonjour library lacks: an avahi-client host
// name resolver per address family, run on its own poll thread. Each answer
// is queued and announced by one byte on a pipe, so the reference's socket
// turns readable as a Bonjour reference's does.
class AvahiAddressLookup final : public library::SuppliedAddressLookup {
public:
    // protocol: 0 both families, 1 IPv4, 2 IPv6 (the Bonjour values);
    // interfaceIndex 0 means every interface. Null when avahi-daemon cannot
    // be reached or the resolvers cannot be created.
    static std::unique_ptr<AvahiAddressLookup> start(std::uint32_t interfaceIndex, std::uint32_t protocol,
                                                     const char* hostname);
    // Stops the poll thread first, then frees the resolvers and the client.
    ~AvahiAddressLookup() override;
    AvahiAddressLookup(const AvahiAddressLookup&) = delete;
    AvahiAddressLookup& operator=(const AvahiAddressLookup&) = delete;

    // The pipe's read end: readable while answers are queued.
    int socket() const override;
    // Takes the oldest answer; false when none is queued.
    bool take(Answer& out) override;

    class Impl;

private:
    explicit AvahiAddressLookup(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform::bonjour
