#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/engine_limits.h"
#include "common/message_header.h"
#include "common/mutex.h"
#include "connection/link.h"
#include "connection/link_listener.h"

namespace lumox {

class UsbmuxDeviceList;

// The control protocol over a usbmuxd connection to an iPhone's control port.
// Its receive thread cuts whole messages out of the stream with a
// MessageFramer and reports them; the link ends on 5 s of silence, a reset or
// any other receive error, or an oversized message, and then hands its device
// handle back to the watcher to be probed again.
class UsbmuxLink final : public Link {
public:
    static constexpr std::size_t kBufferSize = kMaxMessageSize;
    static constexpr double kSilenceLimit = 5.0;

    // `devices`, usbmuxd's device list, outlives the link.
    UsbmuxLink(LinkListener& listener, UsbmuxDeviceList& devices, const PhoneId& phoneId,
               std::uint32_t deviceHandle);
    // Clears running and joins the receive thread.
    ~UsbmuxLink() override;
    UsbmuxLink(const UsbmuxLink&) = delete;
    UsbmuxLink& operator=(const UsbmuxLink&) = delete;

    // Connects to the device's control port and starts the receive thread;
    // false when usbmuxd refused.
    bool open();

    bool Send(const void* bytes, std::size_t length) override;
    void Close() override {}

private:
    void receiveThread() noexcept;
    // Receives until the link ends; `reported` is set once the listener has
    // been told that it closed.
    void receiveLoop(bool& reported);

    LinkListener& listener_;
    UsbmuxDeviceList& devices_;
    const std::uint32_t deviceHandle_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    // Send and the final close hold it, so no send uses a closed socket.
    Mutex socketMutex_;
    std::atomic<int> socket_{-1};
};

}  // namespace lumox
