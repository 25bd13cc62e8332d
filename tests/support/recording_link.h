/*
 * Stands in for a phone connection in tests: Send copies the caller's bytes under a mutex, and
 * messages() returns a copy of what has been kept so far, in sending order.
 */
#pragma once

#include <mutex>
#include <vector>

#include "connection/link.h"

namespace lumox::test {

// A Link that keeps every message sent through it, for checking replies.
class RecordingLink : public Link {
public:
    explicit RecordingLink(const PhoneId& id = PhoneId{}, const SocketAddress& peer = SocketAddress{}) {
        phoneId_ = id;
        peerAddress_ = peer;
    }
    void setViaUsb(bool value) { viaUsb_.store(value); }
    void setEndedInError(bool value) { endedInError_.store(value); }

    bool Send(const void* bytes, std::size_t length) override {
        std::lock_guard lock(mutex_);
        if (failSends) return false;
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        sent.emplace_back(p, p + length);
        return true;
    }
    void Close() override {}

    std::vector<std::vector<std::uint8_t>> messages() {
        std::lock_guard lock(mutex_);
        return sent;
    }

    // Send reads this under the mutex, but a test writes it directly, so set it before another
    // thread can send. A refused message is not kept.
    bool failSends = false;

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> sent;
};

}  // namespace lumox::test
