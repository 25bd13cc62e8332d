/*
 * Runs one usbmuxd connection to a phone on a thread of its own. open connects, publishes the
 * socket and starts the thread; receiveLoop then turns the byte stream into OnLinkUp, OnMessage
 * and OnLinkClosed calls on the listener until the link ends or running_ goes false. receiveThread
 * wraps that loop: it reports a throw as a failure, closes the socket and gives the device handle
 * back. Send shares socket_ with that thread, and socketMutex_ keeps it apart from the final
 * close.
 */
#include "discovery/usbmux_link.h"

#include <memory>
#include <string>

#include "common/message_header.h"
#include "platform/process_clock.h"
#include "common/thread_start.h"
#include "connection/message_framer.h"
#include "discovery/usbmux_route.h"
#include "discovery/usbmux_devices.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "platform/usbmux_client.h"

namespace lumox {
namespace {

// Also bounds how long the destructor's join waits on an idle receive, since running_ is looked at
// between receives.
constexpr unsigned kReceiveTimeoutMs = 100;

static_assert(UsbmuxLink::kBufferSize == MessageFramer::kCapacity, "a sent message fits a receive buffer");

}  // namespace

UsbmuxLink::UsbmuxLink(LinkListener& listener, UsbmuxDeviceList& devices, const PhoneId& phoneId,
                       std::uint32_t deviceHandle)
    : listener_(listener), devices_(devices), deviceHandle_(deviceHandle) {
    phoneId_ = phoneId;
}

UsbmuxLink::~UsbmuxLink() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

bool UsbmuxLink::open() {
    const int socket = platform::usbmuxConnect(deviceHandle_, kPhoneControlPort);
    if (socket < 0) return false;
    socket_.store(socket);
    viaUsb_.store(devices_.viaUsb(deviceHandle_).value_or(false));
    // Set before the thread starts, because receiveLoop leaves at once when it finds running_
    // false.
    running_.store(true);
    if (!startThread(thread_, [this]() noexcept { receiveThread(); })) {
        // No thread exists to run receiveThread's clean-up, so the socket is withdrawn and closed
        // here.
        running_.store(false);
        {
            MutexLock lock(socketMutex_);
            socket_.store(-1);
        }
        platform::usbmuxClose(socket);
        RecordFailure(failure::kUsbmuxThreadNotStarted);
        return false;
    }
    return true;
}

bool UsbmuxLink::Send(const void* bytes, std::size_t length) {
    MutexLock lock(socketMutex_);
    const int socket = socket_.load();
    if (socket < 0 || length > kBufferSize) return false;
    return platform::usbmuxSend(socket, bytes, std::uint32_t(length)) == 0;
}

void UsbmuxLink::receiveThread() noexcept {
    // Whether the listener has been told that the link ended.
    bool reported = false;
    const bool finished = runRecordingFailure(failure::kUsbmuxThreadThrew, [&] { receiveLoop(reported); });
    // Work that threw ends the link as failed, as a broken connection does.
    if (!finished && !reported && running_.load())
        runRecordingFailure(failure::kUsbmuxThreadThrew, [&] { listener_.OnLinkFailed(*this); });
    {
        // Waits for a send in progress; later sends find -1 and return false.
        MutexLock lock(socketMutex_);
        const int open = socket_.exchange(-1);
        if (open >= 0) platform::usbmuxClose(open);
    }
    running_.store(false);
    // Comes last, after the socket is closed: the watcher answers a removed handle by reporting
    // the phone gone and probing the device again.
    runRecordingFailure(failure::kUsbmuxThreadThrew, [&] { devices_.addRemovedHandle(deviceHandle_); });
}

void UsbmuxLink::receiveLoop(bool& reported) {
    auto closeLink = [&] {
        reported = true;
        listener_.OnLinkClosed(*this);
    };
    // A header whose length is below 4 stands for a message of the header
    // alone.
    MessageFramer framer(MessageFramer::ShortLength::kHeaderOnly);
    const bool buffered = framer.allocate();
    if (!buffered) {
        RecordFailure(failure::kUsbmuxReceiveBuffer);
        if (running_.load()) closeLink();
    }
    double lastMessage = ProcessClock::now();
    bool first = true;
    const int socket = socket_.load();
    while (buffered && running_.load()) {
        // Only a whole message moves lastMessage, so a phone that sends part of one and stalls is
        // ended after 5 s as well.
        if (ProcessClock::now() - lastMessage > kSilenceLimit) {
            endedInError_.store(true);
            closeLink();
            break;
        }
        if (framer.state() == MessageFramer::State::kTooLong) {
            const std::uint32_t header = framer.header();
            RecordFailure(failure::kUsbmuxTooLong.tag + std::to_string(headerLength(header)) + "." +
                              std::to_string(headerType(header)),
                          failure::kUsbmuxTooLong.number);
            endedInError_.store(true);
            closeLink();
            break;
        }
        // Never more than the rest of the current message.
        std::uint32_t received = 0;
        const int result = platform::usbmuxReceive(socket, framer.receiveSpace(),
                                                   std::uint32_t(framer.receiveRoom()), received, kReceiveTimeoutMs);
        if (result == platform::kUsbmuxTimedOut) continue;
        if (result != 0) {
            // A reset, or any other error: the connection is no longer
            // usable, and the same error would come back at once on every
            // receive, so the link ends as closed instead of spinning on it.
            closeLink();
            break;
        }
        if (framer.add(received) == MessageFramer::State::kWhole && running_.load()) {
            // The link counts as up with its first whole message, not with the connection, so a
            // silent port yields OnLinkClosed without any OnLinkUp.
            if (first) {
                listener_.OnLinkUp(*this);
                first = false;
            }
            listener_.OnMessage(*this, framer.message(), framer.messageLength());
            lastMessage = ProcessClock::now();
            framer.next();
        }
    }
}

std::unique_ptr<Link> ConnectUsbmux(UsbmuxDeviceList& devices, std::uint32_t handle, const PhoneId& id,
                                    LinkListener& listener) {
    auto link = std::make_unique<UsbmuxLink>(listener, devices, id, handle);
    if (!link->open()) return nullptr;
    return link;
}

}  // namespace lumox
