#pragma once

// Whether what the driver offers belongs to this user. Another local user may
// create the device directory or a shared-memory object first (both live in
// world-writable places under predictable names); the engine then trusts
// nothing it did not make itself or that is not private to this user.

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace lumox::platform::ownership {

// The error the checks below report: the object is there, but not ours.
inline constexpr int kRefused = EACCES;

// Owned by this process's effective user, and no access for group or others.
bool isPrivate(const struct stat& info);

// 0 when `path` is a directory (not a symbolic link) that is private to this
// user; otherwise an errno value: kRefused when it is another user's or open
// to others, ENOTDIR when it is no directory, the error of lstat otherwise.
int checkPrivateDirectory(const std::string& path);

// True when the process at the other end of the connected Unix socket `fd`
// runs as this user or as root.
bool isTrustedPeer(int fd);

}  // namespace lumox::platform::ownership
