#include "pipe_device_server.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "console.h"
#include "contract/device_calls.h"
#include "little_endian.h"

namespace lumox::vcam {
namespace {

constexpr std::size_t kRequestHeaderSize = 16;
constexpr std::size_t kReplyHeaderSize = 8;
constexpr std::uint32_t kMaxIdLength = 128;
// No request carries more than one whole frame plus slack.
constexpr std::uint32_t kMaxInput = vdev::calls::kMaxInput;
constexpr std::uint32_t kMaxOutput = vdev::calls::kMaxOutput;
constexpr std::uint32_t kHandleClosed = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
// Bounds how long a waiting operation takes to notice stop; also the pause after a failed or
// refused connection.
constexpr DWORD kPollMs = 100;
constexpr DWORD kPipeBuffer = 1 << 20;
// The relay driver keeps one connection per device (8 at most) and opens a
// new one only after a broken pipe; more than this is refused.
constexpr std::size_t kMaxConnections = 64;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An event for overlapped I/O, closed with the object.
class IoEvent {
public:
    // Manual-reset, because the event is looked at twice: finish() waits on it and
    // GetOverlappedResult may wait on it again. An auto-reset event would be cleared by the first
    // wait.
    IoEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~IoEvent() {
        if (handle_) CloseHandle(handle_);
    }
    IoEvent(const IoEvent&) = delete;
    IoEvent& operator=(const IoEvent&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Waits for one overlapped operation; false when it failed or `stop` came
// first (the operation is then cancelled and finished).
bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD& done, const std::atomic<bool>& stop) {
    for (;;) {
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, kPollMs);
        if (waited == WAIT_OBJECT_0) return GetOverlappedResult(pipe, &overlapped, &done, FALSE) != FALSE;
        // The OVERLAPPED and the buffer belong to the caller, and the system may write to them
        // until the operation has ended. So after CancelIo the waiting form of GetOverlappedResult
        // must return before this function does. CancelIo reaches operations of the calling
        // thread, which is the one that started this.
        if (waited != WAIT_TIMEOUT || stop.load()) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &done, TRUE);
            return false;
        }
    }
}

// Reads or writes exactly `size` bytes.
bool transfer(HANDLE pipe, bool write, std::uint8_t* bytes, std::size_t size, const std::atomic<bool>& stop) {
    IoEvent event;
    if (!event.get()) return false;
    // A byte pipe may deliver less than asked, so the loop advances by what arrived. One step asks
    // for at most 16 MiB: 40,000,000 bytes begin with a request for 16,777,216. An operation that
    // finishes at once also signals the event, so both cases go through finish().
    while (size > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 24));
        DWORD done = 0;
        const BOOL started = write ? WriteFile(pipe, bytes, chunk, &done, &overlapped)
                                   : ReadFile(pipe, bytes, chunk, &done, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        if (!finish(pipe, overlapped, done, stop) || done == 0 || done > chunk) return false;
        bytes += done;
        size -= done;
    }
    return true;
}

}  // namespace

PipeDeviceServer::PipeDeviceServer(std::string pipeName)
    : pipeName_(std::move(pipeName)), listening_(createInstance()) {}

PipeDeviceServer::~PipeDeviceServer() {
    for (std::thread& connection : connections_)
        if (connection.joinable()) connection.join();
    if (listening_ != INVALID_HANDLE_VALUE) CloseHandle(listening_);
}

void* PipeDeviceServer::createInstance() {
    std::wstring name;
    for (char c : pipeName_) name.push_back(wchar_t(static_cast<unsigned char>(c)));
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, kPipeBuffer,
                            kPipeBuffer, 0, nullptr);
}

bool PipeDeviceServer::addDevice(const std::string& hardwareId, Instance& instance, bool camera,
                                 std::string& error) {
    if (hardwareId.empty() || hardwareId.size() > kMaxIdLength) {
        error = "bad-hardware-id";
        return false;
    }
    // Adding the same id again replaces its target. The instance is not owned and must outlive the
    // connection threads.
    targets_[hardwareId] = Target{&instance, camera};
    return true;
}

void PipeDeviceServer::serve(void* handle, const std::atomic<bool>& stop) {
    const HANDLE pipe = handle;
    std::vector<std::uint8_t> input;
    std::uint8_t header[kRequestHeaderSize];
    while (!stop.load()) {
        if (!transfer(pipe, false, header, sizeof header, stop)) break;
        const double started = seconds();
        const std::uint32_t code = readU32(header);
        const std::uint32_t inputSize = readU32(header + 4);
        const std::uint32_t capacity = readU32(header + 8);
        const std::uint32_t idLength = readU32(header + 12);
        if (idLength == 0 || idLength > kMaxIdLength || inputSize > kMaxInput) {
            say("error relay-request code=0x%08x input=%u id=%u", code, inputSize, idLength);
            break;
        }
        std::string id(idLength, '\0');
        input.resize(inputSize);
        if (!transfer(pipe, false, reinterpret_cast<std::uint8_t*>(id.data()), idLength, stop) ||
            (inputSize && !transfer(pipe, false, input.data(), inputSize, stop)))
            break;

        Reply reply;
        const auto target = targets_.find(id);
        if (target == targets_.end()) {
            reply.status = kErrorInvalidFunction;
        } else if (code == kHandleClosed) {
            say("handle-close device=%s", id.c_str());
        } else if (target->second.camera) {
            reply = target->second.instance->onCamera(code, input, capacity, (seconds() - started) * 1000.0);
        } else {
            reply = target->second.instance->onMicrophone(code, input, capacity);
        }
        // Like a buffered I/O control, output beyond the caller's buffer is not returned.
        if (reply.output.size() > std::min(capacity, kMaxOutput))
            reply.output.resize(std::min(capacity, kMaxOutput));
        if (reply.status != 0) reply.output.clear();
        std::vector<std::uint8_t> message(kReplyHeaderSize + reply.output.size());
        writeU32(message.data(), reply.status);
        writeU32(message.data() + 4, std::uint32_t(reply.output.size()));
        if (!reply.output.empty())
            std::memcpy(message.data() + kReplyHeaderSize, reply.output.data(), reply.output.size());
        if (!transfer(pipe, true, message.data(), message.size(), stop)) break;
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

void PipeDeviceServer::run(const std::atomic<bool>& stop) {
    IoEvent event;
    if (!event.get()) {
        say("error pipe-event %lu", GetLastError());
        return;
    }
    while (!stop.load()) {
        HANDLE pipe = listening_;
        if (pipe == INVALID_HANDLE_VALUE) {
            say("error pipe-create %lu", GetLastError());
            return;
        }
        listening_ = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
        if (!connected) {
            const DWORD error = GetLastError();
            DWORD done = 0;
            connected =
                error == ERROR_PIPE_CONNECTED || (error == ERROR_IO_PENDING && finish(pipe, overlapped, done, stop));
        }
        // The next instance listens before this one is served: a device
        // that opens the pipe meanwhile never finds it without one.
        listening_ = createInstance();
        if (!connected || connections_.size() >= kMaxConnections) {
            if (connected) say("error relay-connections %zu", connections_.size());
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            if (!stop.load()) Sleep(kPollMs);
            continue;
        }
        connections_.emplace_back([this, pipe, &stop] { serve(pipe, stop); });
    }
}

}  // namespace lumox::vcam
