/*
 * Runs one TCP connection on its own thread: it connects within a time limit, receives until the
 * link ends, tells the listener how it ended and closes the socket. Other threads send through the
 * same socket under a lock and signal the thread through atomics, which it polls between short
 * waits. Start publishes the socket and flags before the thread may use them. Close takes the
 * socket from senders but leaves the handle to the thread, and a failed send sets a flag that ends
 * the receive loop.
 */
#include "connection/tcp_link.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/message_header.h"
#include "platform/process_clock.h"
#include "common/thread_start.h"
#include "connection/message_framer.h"
#include "connection/messages.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "platform/clock.h"

namespace lumox {
namespace {

// Type byte of the last message sent by any TcpLink; only read for the
// oversize failure record.
std::atomic<int> lastSentTypeValue{0};

}  // namespace

std::uint8_t TcpLink::lastSentType() { return std::uint8_t(lastSentTypeValue.load()); }

TcpLink::TcpLink(double silenceTimeout, LinkListener& listener)
    : listener_(listener), silenceTimeout_(silenceTimeout) {}

TcpLink::~TcpLink() {
    // Clearing this first lets the thread's waits end within about one poll slice and makes it
    // skip its final report. The join comes before the lock because the thread takes that lock to
    // close the socket; holding it here would deadlock. The link must not be destroyed from a
    // listener callback, as a thread cannot join itself.
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    MutexLock lock(sendMutex_);
    if (openHandle_ != platform::kInvalidSocket) platform::closeSocket(openHandle_);
    openHandle_ = socket_ = platform::kInvalidSocket;
    hasSocket_.store(false);
}

bool TcpLink::Start(const SocketAddress& peer, const PhoneId& phoneId) {
    MutexLock lock(sendMutex_);
    // A link is never restarted; a second Start also leaves the address and id
    // alone, since the running thread's listener reads them.
    if (started_ || socket_ != platform::kInvalidSocket) return false;
    peerAddress_ = SocketAddress::fromNative(peer.bytes.data(), peer.length());
    phoneId_ = phoneId;

    const platform::SocketHandle socket = platform::createTcpSocket(peerAddress_.family());
    if (socket == platform::kInvalidSocket) {
        RecordFailure(failure::kSocketCreate);
        return false;
    }
    // Non-blocking mode is what keeps connecting, sending and receiving bounded by the poll waits;
    // a blocking call would not notice a stop.
    if (!platform::setNoDelay(socket) || !platform::setNonBlocking(socket)) {
        RecordFailure(failure::kSocketConfigure);
        platform::closeSocket(socket);
        return false;
    }
    socket_ = openHandle_ = socket;
    hasSocket_.store(true);
    threadActive_ = true;
    started_ = true;
    // Must be set before the thread starts, since connect gives up and the receive loop ends when
    // it is false. The lock is held throughout, so even a thread that fails at once cannot clean
    // up until Start is done.
    running_.store(true);
    if (!startThread(thread_, [this, socket]() noexcept { connectionThread(socket); })) {
        // Takes back what was published, so Send and Close find no socket. `started_` stays true,
        // so this link cannot be started again.
        running_.store(false);
        threadActive_ = false;
        hasSocket_.store(false);
        platform::closeSocket(socket);
        socket_ = openHandle_ = platform::kInvalidSocket;
        RecordFailure(failure::kLinkThreadNotStarted);
        return false;
    }
    return true;
}

bool TcpLink::connect(platform::SocketHandle socket) {
    switch (platform::startConnect(socket, peerAddress_.native(), peerAddress_.length())) {
    case platform::ConnectResult::kConnected: return true;
    case platform::ConnectResult::kFailed: return false;
    case platform::ConnectResult::kPending: break;
    }
    // Wait for writability at most kConnectTimeoutMs in all, in receive-poll
    // slices so that a destruction during the wait is noticed promptly.
    const double deadline = ProcessClock::now() + kConnectTimeoutMs / 1000.0;
    for (;;) {
        if (!running_.load()) return false;
        const double left = deadline - ProcessClock::now();
        if (left <= 0) return false;
        // Adding 1 rounds up: with 0.4 ms left the slice is 1 ms instead of a zero wait that would
        // spin. With 250 ms left, 251 is cut to 100.
        const int sliceMs = std::clamp(int(left * 1000.0) + 1, 1, kReceivePollMs);
        const auto result = platform::waitWritable(socket, sliceMs);
        if (result == platform::WaitResult::kError) return false;
        if (result == platform::WaitResult::kReady) break;
    }
    int error = 0;
    // A socket also becomes writable when its connection attempt fails, so only the pending error
    // tells success from refusal.
    return platform::pendingError(socket, error) && error == 0;
}

void TcpLink::connectionThread(platform::SocketHandle socket) noexcept {
    bool failed = true;
    const bool finished = runRecordingFailure(failure::kLinkThreadThrew, [&] {
        failed = !connect(socket);
        if (!failed) {
            // A failure flagged while still connecting does not count against the connection once
            // it is up.
            failed_.store(false);
            failed = receiveLoop(socket) == End::kFailed;
        }
    });
    // An exception can leave `failed` false, for example one thrown in the receive loop, so it is
    // set here.
    if (!finished) failed = true;
    // Close leaves `running_` set, so a link closed that way still gets its final report;
    // destruction clears it. The listener is called before the lock is taken, so it can call Send
    // or Close.
    if (running_.load())
        runRecordingFailure(failure::kLinkThreadThrew, [&] {
            if (failed)
                listener_.OnLinkFailed(*this);
            else
                listener_.OnLinkClosed(*this);
        });
    {
        MutexLock lock(sendMutex_);
        // After Close, `socket_` is already absent while `openHandle_` still needs closing. The
        // lock ensures that no Send is using the handle.
        if (openHandle_ != platform::kInvalidSocket) platform::closeSocket(openHandle_);
        openHandle_ = socket_ = platform::kInvalidSocket;
        hasSocket_.store(false);
        threadActive_ = false;
    }
    // Cleared last, so when the thread ends by itself, running() turns false only after the report
    // and the socket's close.
    running_.store(false);
}

TcpLink::End TcpLink::receiveLoop(platform::SocketHandle socket) {
    // A header shorter than itself leaves the stream unframable.
    MessageFramer framer(MessageFramer::ShortLength::kUnframable);
    if (!framer.allocate()) {
        RecordFailure(failure::kLinkReceiveBuffer);
        return End::kFailed;
    }
    bool first = true;
    // Length and type of the last delivered message, kept only for the oversize record; both are 0
    // before the first one.
    std::uint32_t previousLength = 0;
    std::uint32_t previousType = 0;
    double lastMessage = ProcessClock::now();

    for (;;) {
        if (!running_.load() || !hasSocket_.load()) return End::kClosed;
        if (failed_.load()) return End::kFailed;
        // Silence is counted from the last whole message, so bytes trickling in for an unfinished
        // one do not extend it. The end counts as closed, with `endedInError_` telling it from a
        // clean close.
        if (silenceTimeout_ > 0 && ProcessClock::now() - lastMessage > silenceTimeout_) {
            endedInError_.store(true);
            return End::kClosed;
        }

        const auto ready = platform::waitReadable(socket, kReceivePollMs);
        if (ready == platform::WaitResult::kError) {
            const int error = platform::lastSocketError();
            if (!platform::isInterrupted(error))
                RecordFailure(FailureTag(failure::kLinkWait.tag) << std::uint64_t(error), failure::kLinkWait.number);
            return End::kFailed;
        }
        if (ready == platform::WaitResult::kTimeout) continue;

        // Never more than the rest of the current message.
        const std::int64_t received = platform::receiveSome(socket, framer.receiveSpace(), framer.receiveRoom());
        // A socket reported readable may still have nothing to read, which is no reason to end.
        // Zero bytes means the peer closed its side; other receive errors are also treated as a
        // close.
        if (received < 0 && platform::isWouldBlock(platform::lastSocketError())) continue;
        if (received <= 0) return End::kClosed;
        const MessageFramer::State state = framer.add(std::size_t(received));
        if (state == MessageFramer::State::kPartial) continue;

        const std::uint32_t header = framer.header();
        const std::uint32_t length = headerLength(header);
        const std::uint32_t type = headerType(header);
        if (state == MessageFramer::State::kTooShort) {
            // Cannot frame a message: the stream is unusable from here on.
            RecordFailure(FailureTag(failure::kLinkUnframable.tag) << length << "." << type,
                          failure::kLinkUnframable.number);
            endedInError_.store(true);
            return End::kClosed;
        }
        if (state == MessageFramer::State::kTooLong) {
            RecordFailure(FailureTag(failure::kLinkTooLong.tag)
                              << length << "." << type << "-L" << lastSentType() << "-i" << framer.held() << "."
                              << previousLength << "." << previousType,
                          failure::kLinkTooLong.number);
            return End::kFailed;
        }
        if (running_.load()) {
            // OnLinkUp waits for the first whole message, not for the TCP connection. A link that
            // ends earlier reports its end without ever having been up.
            if (first) {
                first = false;
                listener_.OnLinkUp(*this);
            }
            listener_.OnMessage(*this, framer.message(), framer.messageLength());
            previousLength = length;
            previousType = type;
            // The message lies in the framer's buffer, so it is released only after the listener
            // returns, and the listener must copy what it wants to keep.
            framer.next();
            // Taken after the callback, so a slow listener does not count as silence from the
            // phone.
            lastMessage = ProcessClock::now();
        }
    }
}

bool TcpLink::Send(const void* bytes, std::size_t length) {
    // Held for the whole message, so the bytes of two senders never mix within the stream.
    MutexLock lock(sendMutex_);
    if (socket_ == platform::kInvalidSocket || !running_.load() || failed_.load()) return false;
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    if (length >= kHeaderSize) lastSentTypeValue.store(msg::messageType(next));
    std::size_t remaining = length;
    while (remaining > 0 && running_.load()) {
        const std::int64_t sent = platform::sendSome(socket_, next, remaining);
        if (sent < 0) {
            // The send buffer is full. The time limit applies to each such wait, not to the whole
            // message, so a slow peer that keeps reading can hold the lock longer.
            if (platform::isWouldBlock(platform::lastSocketError()) &&
                platform::waitWritable(socket_, kSendWaitMs) == platform::WaitResult::kReady)
                continue;
            // Part of the message may already be out, and a later one would then be read as its
            // rest. The flag refuses further sends and makes the receive loop end as failed.
            failed_.store(true);
            return false;
        }
        if (sent == 0) {
            RecordFailure(failure::kSendZero);
            platform::sleepMilliseconds(kZeroSendPauseMs);
            continue;
        }
        // Subtracting more than `remaining` would wrap the unsigned count and send memory past the
        // buffer.
        if (std::uint64_t(sent) > remaining) {
            RecordFailure(failure::kSendTooMuch);
            failed_.store(true);
            return false;
        }
        next += sent;
        remaining -= std::size_t(sent);
    }
    return true;
}

void TcpLink::Close() {
    // Waits for a Send in progress to finish. Later Sends and a second Close then find no socket
    // and return at once.
    MutexLock lock(sendMutex_);
    if (socket_ == platform::kInvalidSocket) return;
    socket_ = platform::kInvalidSocket;
    hasSocket_.store(false);
    if (threadActive_) {
        // The shutdown wakes a thread waiting in its poll, so it need not sit out the slice.
        platform::shutdownSocket(openHandle_);
    } else {
        platform::closeSocket(openHandle_);
        openHandle_ = platform::kInvalidSocket;
    }
}

}  // namespace lumox
