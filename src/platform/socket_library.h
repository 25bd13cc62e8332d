#pragma once

namespace lumox::platform {

// Keeps the platform's socket library started while it exists (Winsock 2.2 on
// Windows; nothing to do elsewhere).
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

    bool started() const { return started_; }

private:
    bool started_ = false;
};

}  // namespace lumox::platform
