/*
 * Serves emulated devices over Unix sockets, one socket path per device. addDevice creates the
 * listeners, and run polls them together with the accepted connections on the calling thread.
 * onReadable gathers the records of one request until the announced length is reached, hands it to
 * the instance's camera or microphone handler and sends back one reply. When onReadable returns
 * false, run closes that connection.
 */
#include "device_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "console.h"
#include "contract/device_calls.h"
#include "little_endian.h"

namespace lumox::vcam {

namespace proto = vdev::calls;

namespace {
double seconds() {
    // The steady clock is unaffected by changes to the system time, so differences give true
    // durations.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

DeviceServer::~DeviceServer() {
    for (auto& connection : connections_) close(connection->fd);
    for (Listener& listener : listeners_) {
        close(listener.fd);
        // Closing a Unix socket leaves its path in the file system, so the path is removed as
        // well.
        unlink(listener.path.c_str());
    }
}

bool DeviceServer::addDevice(const std::string& hardwareId, Instance& instance, bool camera, std::string& error) {
    const std::string path = directory_ + "/" + hardwareId;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Rejecting an equal length too leaves room for the terminating zero, which the zeroed address
    // already supplies.
    if (path.size() >= sizeof address.sun_path) {
        error = "path-too-long";
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // bind fails when the path already exists, for example after a run that ended without the
    // destructor.
    unlink(path.c_str());
    // Owner-only: the socket is created under a restrictive umask and bound
    // in a directory only the owner can enter.
    const mode_t previous = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The mask applies to the whole process, so it is restored before the result of bind is
    // examined.
    umask(previous);
    if (!bound || listen(fd, 8) != 0) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    // Only a pointer to the instance is stored, so the instance must outlive its use by run.
    listeners_.push_back(Listener{fd, path, &instance, camera});
    return true;
}

bool DeviceServer::onReadable(Connection& connection) {
    // Room for the largest record, a header with a full chunk. One buffer serves all connections
    // because each record is consumed before the call returns.
    buffer_.resize(proto::kChunkSize + proto::kHeaderSize);
    // MSG_TRUNC makes recv report the record's real length, so an oversized record is detected
    // here and not silently cut. Zero means the peer has closed.
    const ssize_t got = recv(connection.fd, buffer_.data(), buffer_.size(), MSG_TRUNC);
    if (got <= 0 || std::size_t(got) > buffer_.size()) return false;
    const std::uint8_t* bytes = buffer_.data();
    std::size_t size = std::size_t(got);
    // Only the first record of a request starts with a header; later ones are pure input. The
    // header is 32-bit code, input length and reply capacity.
    if (!connection.inRequest) {
        if (size < proto::kHeaderSize) return false;
        connection.code = readU32(bytes);
        connection.expected = readU32(bytes + 4);
        connection.capacity = readU32(bytes + 8);
        if (connection.expected > proto::kMaxInput) return false;
        connection.input.clear();
        connection.input.reserve(connection.expected);
        connection.inRequest = true;
        connection.started = seconds();
        bytes += proto::kHeaderSize;
        size -= proto::kHeaderSize;
    }
    if (connection.input.size() + size > connection.expected) return false;
    connection.input.insert(connection.input.end(), bytes, bytes + size);
    // True without a reply keeps the connection open for the remaining records. A request with no
    // input is complete at once, with its header record.
    if (connection.input.size() < connection.expected) return true;
    // Reset before the handler runs, so the next record is read as a new header.
    connection.inRequest = false;

    Reply reply = connection.camera
                      ? connection.instance->onCamera(connection.code, connection.input, connection.capacity,
                                                      (seconds() - connection.started) * 1000.0)
                      : connection.instance->onMicrophone(connection.code, connection.input, connection.capacity);
    // Like a buffered I/O control, output beyond the caller's buffer is not returned.
    if (reply.output.size() > connection.capacity) reply.output.resize(connection.capacity);
    // A failed call returns its status alone, with an output length of 0.
    if (reply.status != 0) reply.output.clear();
    std::vector<std::uint8_t> message(proto::kReplyHeaderSize + reply.output.size());
    writeU32(message.data(), reply.status);
    writeU32(message.data() + 4, std::uint32_t(reply.output.size()));
    if (!reply.output.empty())
        std::memcpy(message.data() + proto::kReplyHeaderSize, reply.output.data(), reply.output.size());
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process.
    return send(connection.fd, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
}

void DeviceServer::run(const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        for (const Listener& listener : listeners_) fds.push_back(pollfd{listener.fd, POLLIN, 0});
        for (const auto& connection : connections_) fds.push_back(pollfd{connection->fd, POLLIN, 0});
        // The 100 ms timeout bounds how long a set stop flag goes unnoticed while no socket is
        // active.
        if (poll(fds.data(), nfds_t(fds.size()), 100) <= 0) continue;
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int fd = accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->instance = listeners_[i].instance;
            connection->camera = listeners_[i].camera;
            connections_.push_back(std::move(connection));
        }
        // connections_ may have grown in the accept loop, but fds has no entries for the new ones.
        // With 2 listeners and 3 earlier connections, fds holds 5 entries and polled is 3, so a
        // new connection at index 3 waits for the next round.
        const std::size_t polled = fds.size() - listeners_.size();
        // Going backwards means that erasing an element shifts only those already visited, so
        // index i keeps matching its fds entry.
        for (std::size_t i = polled; i-- > 0;) {
            const pollfd& entry = fds[listeners_.size() + i];
            if (!entry.revents) continue;
            Connection& connection = *connections_[i];
            // Readable data is handled first even if the peer has hung up, so records already
            // queued are still processed; a hang-up or error without data closes the connection.
            if ((entry.revents & POLLIN) && onReadable(connection)) continue;
            close(connection.fd);
            connections_.erase(connections_.begin() + std::ptrdiff_t(i));
        }
    }
}

}  // namespace lumox::vcam
