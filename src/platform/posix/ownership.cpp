/*
 * Compares the owner and mode of a file, or the kernel's record of a socket's peer, with this
 * process's effective user; a failed query never counts as a pass.
 */
#include "platform/posix/ownership.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumox::platform::ownership {

namespace {
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;
constexpr uid_t kRoot = 0;
}  // namespace

bool isPrivate(const struct stat& info) { return info.st_uid == geteuid() && (info.st_mode & kGroupAndOthers) == 0; }

int checkPrivateDirectory(const std::string& path) {
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link is refused even when its target is
    // private.
    if (lstat(path.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return S_ISLNK(info.st_mode) ? kRefused : ENOTDIR;
    return isPrivate(info) ? 0 : kRefused;
}

bool isTrustedPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == geteuid() || peer.uid == kRoot;
}

}  // namespace lumox::platform::ownership
