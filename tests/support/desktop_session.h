#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumox::test {

// The parts of a desktop session a browser needs to open a camera, private to
// the test: a session D-Bus (its own home and data directories, so the
// permission store it starts keeps its table there) and xdg-desktop-portal
// with its camera portal. The portal's access back end is a name nobody owns,
// so it can never show a dialog: access is what the permission store says,
// and grantCamera() writes the entry that lets unsandboxed applications in.
// DBUS_SESSION_BUS_ADDRESS points at the bus while the object lives, so
// clients started from this process find it. problem() says why a step
// failed (empty while all is well).
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& problem() const { return problem_; }
    const std::string& busAddress() const { return address_; }
    const std::string& root() const { return root_; }

    // Starts the portal on the PipeWire daemon of `pipewireRuntimeDir` (the
    // camera portal watches that daemon's cameras); false, with problem(),
    // when it did not come up.
    bool startPortal(const std::string& pipewireRuntimeDir);
    // The permission store's entry: table "devices", entry "camera", "yes"
    // for applications outside a sandbox (application id "").
    bool grantCamera();

    // Why the session cannot be made here (a program missing, with its
    // package); empty when it can.
    static std::string missingPart();

private:
    pid_t start(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const std::string& log);
    bool fail(const std::string& why);

    std::string root_;
    std::string address_;
    std::string problem_;
    pid_t bus_ = -1;
    pid_t portal_ = -1;
};

}  // namespace lumox::test
