#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace lumox::test {

// A second network namespace ("the phone side") joined to the calling
// process's namespace ("the engine side") by a veth pair. The calling process
// must already be in a namespace of its own (enterPrivateNetworkNamespace):
// create() refuses to run when the current namespace has any interface other
// than loopback, so nothing ever reaches the machine's own interfaces.
//
// Engine side: lxe0 with 10.77.0.1/24 and fd77::1/64; phone side: lxp0 with
// 10.77.0.2/24 and fd77::2/64. Both have link-local IPv6 addresses and routes
// for the multicast ranges; duplicate address detection is off, so addresses
// are usable at once.
class PhoneNetwork {
public:
    static constexpr const char* kEngineInterface = "lxe0";
    static constexpr const char* kPhoneInterface = "lxp0";
    static constexpr const char* kEngineIpv4 = "10.77.0.1";
    static constexpr const char* kPhoneIpv4 = "10.77.0.2";
    static constexpr const char* kEngineIpv6 = "fd77::1";
    static constexpr const char* kPhoneIpv6 = "fd77::2";

    // Null with the reason when the namespace or the link cannot be made.
    static std::unique_ptr<PhoneNetwork> create(std::string& why);
    ~PhoneNetwork();
    PhoneNetwork(const PhoneNetwork&) = delete;
    PhoneNetwork& operator=(const PhoneNetwork&) = delete;

    // "/proc/<pid>/ns/net" of the phone side.
    const std::string& phoneNamespace() const { return phoneNamespace_; }

    // Runs a program (no shell) and waits; its exit status, -1 if it could not
    // run. Output goes to the test's log file.
    int runHere(const std::vector<std::string>& argv);
    int runInPhone(const std::vector<std::string>& argv);
    // The argument vector that runs argv inside the phone namespace.
    std::vector<std::string> inPhone(const std::vector<std::string>& argv) const;

    // The engine side's interface index.
    unsigned engineIndex() const;
    // The phone side's interface index (as seen inside its namespace).
    unsigned phoneIndex() const;
    // A socket created inside the phone namespace (it stays there for its
    // whole life); -1 on failure.
    int phoneSocket(int family, int type) const;

private:
    PhoneNetwork() = default;
    pid_t holder_ = -1;
    std::string phoneNamespace_;
};

// A child process started from an argument vector (no shell), killed and
// reaped when the object goes. Output is appended to logPath.
class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const std::string& logPath,
                                               const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();
    pid_t pid() const { return pid_; }
    // True while the child has not ended.
    bool alive();
    // Waits for the end up to `seconds`; the exit status, or -1 on time-out.
    int wait(double seconds);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A private D-Bus daemon and avahi-daemon pair for one side of the link,
// each with its own configuration, no chroot, root kept, publishing only on
// `interfaceName`. The avahi-daemon runs in a mount namespace of its own so
// that its fixed run directory does not collide with the other side's.
class AvahiSide {
public:
    // netns: "" for the calling process's namespace, else a path from
    // PhoneNetwork::phoneNamespace. Null with the reason on failure.
    static std::unique_ptr<AvahiSide> start(const std::string& directory, const std::string& hostName,
                                            const std::string& interfaceName, const std::string& netns,
                                            std::string& why);
    ~AvahiSide();

    // The value for DBUS_SYSTEM_BUS_ADDRESS that reaches this side's daemons.
    const std::string& busAddress() const { return busAddress_; }
    const std::string& directory() const { return directory_; }
    const std::string& logPath() const { return logPath_; }

private:
    AvahiSide() = default;
    std::string directory_;
    std::string busAddress_;
    std::string logPath_;
    std::unique_ptr<ChildProcess> dbus_;
    std::unique_ptr<ChildProcess> avahi_;
};

}  // namespace lumox::test
