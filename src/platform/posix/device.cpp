// Device interfaces on Linux: sockets in the device directory (see
// device_protocol.h). Listing the directory stands in for the SetupAPI lookup;
// the socket's file name is the device's hardware id. A device is opened only
// in a directory private to this user and only when its server runs as this
// user or as root: another local user could otherwise make the directory
// first and receive the camera's pictures and the microphone's sound.
#include "platform/device.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/wire.h"
#include "platform/posix/device_protocol.h"
#include "platform/posix/ownership.h"

namespace lumox::platform {

bool listCaptureDevices(const std::function<void(const std::string&, const std::string&)>& visit) {
    const std::string dir = devproto::deviceDirectory();
    DIR* handle = opendir(dir.c_str());
    if (!handle) return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) names.push_back(name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) visit(name, dir + "/" + name);
    return true;
}

namespace {

// The directory part of a device path ("." for a bare name).
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class SocketDevice final : public Device {
public:
    // `chunk`: the most bytes one message carries, within what the socket's
    // send buffer takes.
    SocketDevice(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}
    ~SocketDevice() override { close(fd_); }

    bool control(std::uint32_t code, const void* input, std::size_t inputSize, void* output, std::size_t outputSize,
                 std::size_t& returned) override {
        returned = 0;
        if (inputSize > devproto::kMaxInput || (inputSize && !input) || (outputSize && !output)) return false;
        MutexLock lock(mutex_);
        if (broken_) return false;
        // A call that fails half-way leaves the socket out of step with the
        // driver; the device is then unusable, as a removed device would be.
        if (!sendRequest(code, static_cast<const std::uint8_t*>(input), inputSize, outputSize)) {
            broken_ = true;
            return false;
        }
        std::uint8_t reply[devproto::kReplyHeaderSize + devproto::kMaxOutput];
        const ssize_t got = recv(fd_, reply, sizeof reply, MSG_TRUNC);
        if (got < ssize_t(devproto::kReplyHeaderSize) || std::size_t(got) > sizeof reply) {
            broken_ = true;
            return false;
        }
        const std::uint32_t status = wire::loadU32(reply);
        const std::uint32_t size = wire::loadU32(reply + 4);
        if (size != std::size_t(got) - devproto::kReplyHeaderSize || size > outputSize) {
            broken_ = true;
            return false;
        }
        if (status != 0) return false;
        if (size) std::memcpy(output, reply + devproto::kReplyHeaderSize, size);
        returned = size;
        return true;
    }

    bool lost() override {
        MutexLock lock(mutex_);
        if (broken_) return true;
        // The driver's end of the socket closes when the driver ends.
        pollfd entry{fd_, POLLRDHUP, 0};
        if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0)
            broken_ = true;
        return broken_;
    }

private:
    bool sendAll(const void* bytes, std::size_t size) {
        const ssize_t sent = send(fd_, bytes, size, MSG_NOSIGNAL);
        return sent == ssize_t(size);
    }

    bool sendRequest(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::size_t outputSize)
        REQUIRES(mutex_) {
        std::vector<std::uint8_t>& first = scratch_;
        const std::size_t firstInput = std::min(inputSize, chunk_ - devproto::kHeaderSize);
        first.resize(devproto::kHeaderSize + firstInput);
        wire::storeU32(first.data(), code);
        wire::storeU32(first.data() + 4, std::uint32_t(inputSize));
        wire::storeU32(first.data() + 8, std::uint32_t(std::min(outputSize, devproto::kMaxOutput)));
        if (firstInput) std::memcpy(first.data() + devproto::kHeaderSize, input, firstInput);
        if (!sendAll(first.data(), first.size())) return false;
        for (std::size_t offset = firstInput; offset < inputSize;) {
            const std::size_t chunk = std::min(inputSize - offset, chunk_);
            if (!sendAll(input + offset, chunk)) return false;
            offset += chunk;
        }
        return true;
    }

    const int fd_;
    const std::size_t chunk_;
    Mutex mutex_;
    bool broken_ GUARDED_BY(mutex_) = false;
    std::vector<std::uint8_t> scratch_ GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<Device> Device::open(const std::string& path, std::uint32_t& error) {
    error = 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    if (path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (const int refusal = ownership::checkPrivateDirectory(directoryOf(path))) {
        error = std::uint32_t(refusal);
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::uint32_t(errno);
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = std::uint32_t(errno);
        close(fd);
        return nullptr;
    }
    if (!ownership::isTrustedPeer(fd)) {
        error = std::uint32_t(ownership::kRefused);
        close(fd);
        return nullptr;
    }
    timeval timeout{devproto::kCallTimeoutMs / 1000, (devproto::kCallTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // A frame goes in a few large messages rather than many small ones: each
    // message costs the kernel an allocation. A message must fit in the send
    // buffer, so the chunk follows the buffer the system granted.
    const int wanted = int(devproto::kSendBufferSize);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    int granted = 0;
    socklen_t grantedSize = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &grantedSize) != 0) granted = 0;
    const std::size_t chunk =
        std::clamp(std::size_t(std::max(granted, 0)) / 2, devproto::kMinChunkSize, devproto::kChunkSize);
    return std::make_unique<SocketDevice>(fd, chunk);
}

}  // namespace lumox::platform
