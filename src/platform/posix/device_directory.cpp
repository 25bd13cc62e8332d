// Where the Linux device interfaces live, and the scope of kernel-object names
// that goes with it. Shared by the engine and lumox-vcam.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/posix/device_protocol.h"

namespace lumox::platform::devproto {

std::string deviceDirectory() {
    if (const char* dir = std::getenv("LUMOX_DEVICE_DIR"); dir && *dir) return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/lumox-devices";
    return "/tmp/lumox-devices-" + std::to_string(getuid());
}

std::string deviceScope() {
    // FNV-1a over the directory name, as 16 hex digits.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : deviceDirectory()) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    static const char* digits = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[std::size_t(i)] = digits[hash & 15];
    return text;
}

}  // namespace lumox::platform::devproto
