#pragma once

// Small POSIX socket helpers: an owning descriptor and the TCP calls the phone
// needs.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumox::phone {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A listening TCP socket on `address` (IPv4 or IPv6 text) and `port` (0 = any).
// An IPv6 wildcard also accepts IPv4 clients.
UniqueFd listenTcp(const std::string& address, int port, std::string& error);

int localPort(int fd);
std::string peerText(int fd);

// Sends everything or fails (peer gone, socket shut down).
bool sendAll(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace lumox::phone
