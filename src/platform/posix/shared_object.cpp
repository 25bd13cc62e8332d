#include "platform/posix/shared_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/ownership.h"

namespace lumox::platform {
namespace {

// Where glibc keeps the objects shm_open names.
constexpr const char* kObjectDirectory = "/dev/shm";
constexpr mode_t kOwnerOnly = 0600;
// A lease waits this long for a user that is removing the object (it holds
// the exclusive lock only for a stat and an unlink).
constexpr int kLeaseWaitMs = 1000;
// Tries of a name whose object keeps being removed under the opener.
constexpr int kAttempts = 16;

void sleepOneMillisecond() {
    timespec ts{0, 1'000'000L};
    nanosleep(&ts, nullptr);
}

// The name still refers to the object open on `fd`.
bool namedBy(int fd, const std::string& name) {
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && stat((kObjectDirectory + name).c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool takeLease(int fd) {
    for (int waited = 0;; ++waited) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waited >= kLeaseWaitMs) return false;
        sleepOneMillisecond();
    }
}

// Removes the name when no other process holds the object; the caller's own
// lease, if any, is given up.
void removeIfUnused(int fd, const std::string& name) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && namedBy(fd, name)) shm_unlink(name.c_str());
}

}  // namespace

SharedObject::Result SharedObject::acquire(const std::string& name, bool create, SharedObject& out) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = -1;
        bool created = false;
        if (create) {
            fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
            created = fd >= 0;
            if (!created && errno != EEXIST) return Result::kFailed;
        }
        if (!created) {
            fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == ENOENT) {
                if (create) continue;  // removed since the create saw it
                return Result::kAbsent;
            }
            if (fd < 0) return errno == EACCES ? Result::kRefused : Result::kFailed;
            struct stat info {};
            if (fstat(fd, &info) != 0) {
                close(fd);
                return Result::kFailed;
            }
            if (!S_ISREG(info.st_mode) || !ownership::isPrivate(info)) {
                close(fd);
                errno = ownership::kRefused;
                return Result::kRefused;
            }
        }
        if (!takeLease(fd)) {
            const int error = errno;
            close(fd);
            errno = error;
            return Result::kFailed;
        }
        if (!namedBy(fd, name)) {
            close(fd);  // its last user removed it in between
            continue;
        }
        out = SharedObject(name, fd);
        return created ? Result::kCreated : Result::kOpened;
    }
    errno = EAGAIN;
    return Result::kFailed;
}

void SharedObject::removeAbandoned(const std::string& prefix) {
    DIR* directory = opendir(kObjectDirectory);
    if (!directory) return;
    const uid_t self = geteuid();
    while (dirent* entry = readdir(directory)) {
        const std::string name = std::string("/") + entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int fd = openat(dirfd(directory), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == self) removeIfUnused(fd, name);
        close(fd);
    }
    closedir(directory);
}

SharedObject::~SharedObject() { release(); }

SharedObject::SharedObject(SharedObject&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SharedObject::release() {
    if (fd_ < 0) return;
    removeIfUnused(fd_, name_);
    close(fd_);
    fd_ = -1;
}

}  // namespace lumox::platform
