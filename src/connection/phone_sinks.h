#pragma once

#include <cstdint>

#include "common/phone_id.h"

namespace lumox {

// What the discovery sources report. The engine implements these as registry
// operations; sources never hold a lock of their own while calling them.

class NetworkPhoneSink {
public:
    virtual ~NetworkPhoneSink() = default;
    // address points at a native sockaddr_in or sockaddr_in6; port is in
    // network byte order and replaces the address's own port.
    virtual void OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                                std::uint16_t portNetworkOrder) = 0;
};

class UsbmuxPhoneSink {
public:
    virtual ~UsbmuxPhoneSink() = default;
    virtual void OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                                    const char* name) = 0;
    virtual void OnUsbmuxPhoneRemoved(std::uint32_t handle) = 0;
};

class AdbPhoneSink {
public:
    virtual ~AdbPhoneSink() = default;
    // port is the local forwarded port in host byte order.
    virtual void OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) = 0;
    virtual void OnAdbPhoneRemoved(const PhoneId& id) = 0;
};

}  // namespace lumox
