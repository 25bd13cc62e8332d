// Fuzzes a UsbmuxLink's receive thread. This target supplies the usbmuxd
// client layer itself (so the archive's libusbmuxd wrapper is never linked):
// the device connection is an in-memory stream handed out in segments of
// varying sizes, ending with a connection reset.
//
// Input: byte 0 picks the segment size (0: as much as asked for), byte 1 how
// often a receive times out instead (every n-th call, n from 2 to 7; 0: never;
// never every call, which would only run into the silence limit), the rest is
// the stream. Checks: every message is whole (the header's length, 4 for a
// length field below 4), no larger than 4,000,000 bytes, the messages joined
// are a prefix of the stream, OnLinkUp comes once before the first message,
// OnLinkClosed exactly once at the end, OnLinkFailed never, and no receive
// asks for more than the bytes missing from the current message.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "discovery/usbmux_devices.h"
#include "discovery/usbmux_link.h"
#include "platform/usbmux_client.h"
#include "private_config_home.h"
#include "corpus_guard.h"

namespace {

using namespace lumox;

struct Stream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::size_t segment = 0;
    unsigned timeoutEvery = 0;
    unsigned calls = 0;
    // The bytes of the current message still missing, as this layer sees them.
    std::size_t heldInMessage = 0;
};

std::mutex streamMutex;
Stream stream;
constexpr int kSocket = 7;

[[noreturn]] void fail() { __builtin_trap(); }

class Listener : public LinkListener {
public:
    void OnLinkUp(Link&) override {
        std::lock_guard lock(mutex_);
        if (up_ || !messages_.empty() || closed_) fail();
        up_ = true;
    }
    void OnLinkFailed(Link&) override { fail(); }
    void OnLinkClosed(Link&) override {
        std::lock_guard lock(mutex_);
        if (closed_) fail();
        closed_ = true;
        changed_.notify_all();
    }
    void OnMessage(Link&, const std::uint8_t* m, std::size_t length) override {
        std::lock_guard lock(mutex_);
        if (!up_ || closed_) fail();
        const std::uint32_t declared = headerLength(wire::loadU32(m));
        if (length != std::max<std::size_t>(declared, kHeaderSize) || length > kMaxMessageSize) fail();
        delivered.insert(delivered.end(), m, m + length);
        messages_.push_back(length);
    }

    bool waitClosed() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return closed_; });
    }

    std::vector<std::uint8_t> delivered;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool up_ = false;
    bool closed_ = false;
    std::vector<std::size_t> messages_;
};

}  // namespace

namespace lumox::platform {

bool usbmuxReachable() { return false; }
UsbmuxSubscription* usbmuxSubscribe(UsbmuxEventCallback, void*) { return nullptr; }
void usbmuxUnsubscribe(UsbmuxSubscription*) {}

int usbmuxConnect(std::uint32_t, std::uint16_t port) { return port == 4699 ? kSocket : -1; }

int usbmuxReceive(int socket, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& received, unsigned) {
    received = 0;
    if (socket != kSocket || length == 0) fail();
    std::lock_guard lock(streamMutex);
    Stream& s = stream;
    // A receive must never ask past the current message: the next message's
    // bytes belong to the next delivery.
    std::size_t missing = kHeaderSize - std::min(s.heldInMessage, std::size_t(kHeaderSize));
    if (s.heldInMessage >= kHeaderSize) {
        const std::uint8_t* start = s.data + s.at - s.heldInMessage;
        missing = std::max<std::size_t>(headerLength(wire::loadU32(start)), kHeaderSize) - s.heldInMessage;
    }
    if (length > missing) fail();
    ++s.calls;
    if (s.timeoutEvery != 0 && s.calls % s.timeoutEvery == 0) return kUsbmuxTimedOut;
    if (s.at >= s.size) return kUsbmuxConnectionReset;
    std::size_t n = std::min<std::size_t>(length, s.size - s.at);
    if (s.segment != 0) n = std::min(n, s.segment);
    std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    s.heldInMessage += n;
    if (s.heldInMessage >= kHeaderSize) {
        const std::uint8_t* start = s.data + s.at - s.heldInMessage;
        if (s.heldInMessage >= std::max<std::size_t>(headerLength(wire::loadU32(start)), kHeaderSize))
            s.heldInMessage = 0;
    }
    received = std::uint32_t(n);
    return 0;
}

int usbmuxSend(int, const void*, std::uint32_t) { return 0; }
void usbmuxClose(int socket) {
    if (socket != kSocket) fail();
}

}  // namespace lumox::platform

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    usePrivateConfigHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    {
        std::lock_guard lock(streamMutex);
        const unsigned every = data[1] % 7u;
        stream = Stream{data + 2, size - 2, 0, data[0], every == 0 ? 0 : every + 1, 0, 0};
    }
    Listener listener;
    UsbmuxDeviceList devices;
    {
        UsbmuxLink link(listener, devices, PhoneId{}, 77);
        if (!link.open()) std::abort();
        if (!listener.waitClosed()) std::abort();
    }
    const std::size_t streamSize = size - 2;
    if (listener.delivered.size() > streamSize) fail();
    if (!listener.delivered.empty() &&
        std::memcmp(listener.delivered.data(), data + 2, listener.delivered.size()) != 0)
        fail();
    // The ended link handed its device back to the watcher.
    const auto removed = devices.takeRemovedHandles();
    if (removed != std::vector<std::uint32_t>{77}) fail();
    return 0;
}
