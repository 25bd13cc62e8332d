#pragma once

// A POSIX shared-memory object held under a lease, so that its name goes when
// its last user does, as a Windows named object ends with its last handle.
//
// Every process that uses an object keeps it open with a shared flock(2) lock
// on its descriptor (the lease). A user that ends takes the lock exclusively
// if it can: then no other process holds the object, and it removes the name.
// The kernel drops the locks of a process that dies, so an object left by
// dead users is one whose exclusive lock can be had; removeAbandoned() removes
// those. A user that has just opened an object checks, once it holds its
// lease, that the name still is that object (its last user may have removed
// it in between) and otherwise starts again with the name.
//
// The driver (lumox-vcam) takes the same leases on the objects it makes or
// opens.

#include <string>
#include <utility>

namespace lumox::platform {

class SharedObject {
public:
    enum class Result {
        kOpened,   // an existing object, this user's and private to it
        kCreated,  // a new, empty object (mode 0600)
        kAbsent,   // no object of that name (and none was to be made)
        kRefused,  // an object of another user, or open to group or others
        kFailed,   // the system gave none (errno says why)
    };

    // Opens the object `name` (a shm_open name: "/lumox-..."), making it
    // when absent if `create`. `out` holds it on kOpened and kCreated.
    static Result acquire(const std::string& name, bool create, SharedObject& out);

    // Removes every object of this user whose name starts with `prefix` (a
    // shm_open name: "/lumox-<scope>-") that no process holds any longer.
    static void removeAbandoned(const std::string& prefix);

    SharedObject() = default;
    // Ends this process's use: removes the name when no other process holds
    // the object and the name still is this object.
    ~SharedObject();
    SharedObject(SharedObject&& other) noexcept;
    SharedObject& operator=(SharedObject&& other) noexcept;
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    SharedObject(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    void release();

    std::string name_;
    int fd_ = -1;
};

}  // namespace lumox::platform
