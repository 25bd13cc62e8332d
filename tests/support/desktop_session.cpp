/*
 * Builds a private desktop session under a temporary directory, with its own bus, portal and home.
 * The constructor starts the bus and puts its address into this process's environment, where
 * programs started later find it, so startPortal() and grantCamera() depend on a constructor that
 * succeeded. The first failure is kept in problem_, and while it is set both methods return false
 * at once. The destructor ends the daemons and removes the directory.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon_helpers.h"
#include "pipewire_clients.h"
#include "pipewire_daemon.h"
#include "temp_config.h"
#include "tied_child.h"

extern char** environ;

namespace lumox::test {
namespace {

constexpr const char* kPortalProgram = "/usr/libexec/xdg-desktop-portal";
// The desktop name the portal matches the back end's file against, and the
// back end's D-Bus name (owned by no one).
constexpr const char* kDesktop = "lumoxtest";
constexpr const char* kBackEnd = "org.freedesktop.impl.portal.desktop.lumoxtest";
constexpr auto kSocketWait = std::chrono::seconds(5);
constexpr auto kBusCallTimeout = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

// Returns the first missing program as a readable reason, or an empty string when the session can
// be started.
std::string DesktopSession::missingPart() {
    if (!PipeWireDaemon::inPath("dbus-daemon")) return "dbus-daemon is not installed (package dbus)";
    if (!PipeWireDaemon::inPath("gdbus")) return "gdbus is not installed (package libglib2.0-bin)";
    if (access(kPortalProgram, X_OK) != 0) return "xdg-desktop-portal is not installed (package xdg-desktop-portal)";
    return {};
}

DesktopSession::DesktopSession() {
    if (const std::string missing = missingPart(); !missing.empty()) {
        fail(missing);
        return;
    }
    root_ = makeTemporaryDirectory("lumox-desktop");
    if (root_.empty()) {
        fail("no temporary directory");
        return;
    }
    std::error_code error;
    // The error is not looked at here; if the portals directory is missing, writing the back end's
    // file into it fails below.
    std::filesystem::create_directories(root_ + "/home/.local/share", error);
    std::filesystem::create_directories(root_ + "/portals", error);
    // The runtime directory will hold the bus socket, so it is open to its owner alone.
    if (mkdir((root_ + "/runtime").c_str(), 0700) != 0 ||
        !writeFile(root_ + "/portals/lumox-test.portal", std::string("[portal]\nDBusName=") + kBackEnd +
                                                             "\nInterfaces=org.freedesktop.impl.portal.Access\n"
                                                             "UseIn=" +
                                                             kDesktop + "\n")) {
        fail("cannot write the session's directories");
        return;
    }
    const std::string socket = root_ + "/runtime/bus";
    // Services the bus starts on demand (the permission store) inherit this.
    bus_ = start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
                 {"XDG_RUNTIME_DIR=" + root_ + "/runtime"}, root_ + "/dbus.log");
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    struct stat info {};
    // The daemon runs in the foreground and start() returns at once, so the appearance of the
    // socket file is the sign that the bus is up. The check after the loop tells success from a
    // timeout.
    while (stat(socket.c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    if (bus_ < 0 || stat(socket.c_str(), &info) != 0) {
        fail("the session bus did not open its socket (see " + root_ + "/dbus.log)");
        return;
    }
    address_ = "unix:path=" + socket;
    // Set only after the socket exists. start() copies this variable from environ into the
    // portal's environment, which is how the portal finds the bus although its XDG_RUNTIME_DIR is
    // a different directory.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

DesktopSession::~DesktopSession() {
    // The portal goes before the bus it is connected to, and the directory last, once neither
    // daemon can write logs into it. endChild() ignores a pid of 0 or less, so a half-built
    // session can be torn down too.
    endChild(portal_);
    endChild(bus_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

// Keeps the first reason, since later failures tend to follow from it. The constant false lets
// callers write `return fail(...)`.
bool DesktopSession::fail(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    return false;
}

// `pipewireRuntimeDir` becomes the portal's XDG_RUNTIME_DIR, where it looks for PipeWire's socket.
// The back end's file and the desktop name given here must match what the constructor wrote: UseIn
// is the same kDesktop.
bool DesktopSession::startPortal(const std::string& pipewireRuntimeDir) {
    if (!problem_.empty()) return false;
    portal_ = start(kPortalProgram, {"--verbose", "--replace"},
                    {"XDG_RUNTIME_DIR=" + pipewireRuntimeDir, "XDG_DESKTOP_PORTAL_DIR=" + root_ + "/portals",
                     std::string("XDG_CURRENT_DESKTOP=") + kDesktop},
                    root_ + "/portal.log");
    if (portal_ < 0) return fail("xdg-desktop-portal did not start");
    // A started process is not yet a usable portal; it is ready for calls once it owns its bus
    // name, and gdbus waits up to 20 s for that.
    if (runClient({"gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.portal.Desktop"},
                  root_ + "/wait.log", kBusCallTimeout) != 0)
        return fail("xdg-desktop-portal did not take its name (see " + root_ + "/portal.log)");
    return true;
}

// Records the camera permission ahead of time, so that the portal finds an answer stored. This
// needs the bus but not startPortal(), as the bus starts the store on demand.
bool DesktopSession::grantCamera() {
    if (!problem_.empty()) return false;
    if (runClient({"gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
                   "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
                   "org.freedesktop.impl.portal.PermissionStore.SetPermission", "devices", "true", "camera", "",
                   "['yes']"},
                  root_ + "/permission.log", kBusCallTimeout) != 0)
        return fail("the permission store did not take the camera entry (see " + root_ + "/permission.log)");
    return true;
}

pid_t DesktopSession::start(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& settings, const std::string& log) {
    // The process's environment without the session's own variables, then
    // the session's home and data directories and `settings`.
    std::vector<std::string> environment;
    // The "=" belongs to each name: "HOME=" then does not match a longer variable such as
    // HOMEPAGE. Removing the old entries first avoids duplicates, of which a program might read
    // the wrong one. The display variables are dropped without a replacement.
    const char* replaced[] = {"HOME=",           "XDG_RUNTIME_DIR=",     "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                              "XDG_CACHE_HOME=", "XDG_CURRENT_DESKTOP=", "DISPLAY=",         "WAYLAND_DISPLAY="};
    for (char** entry = environ; *entry; ++entry) {
        bool keep = true;
        for (const char* name : replaced) keep = keep && std::strncmp(*entry, name, std::strlen(name)) != 0;
        if (keep) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + root_ + "/home");
    environment.push_back("XDG_CONFIG_HOME=" + root_ + "/home/.config");
    environment.push_back("XDG_DATA_HOME=" + root_ + "/home/.local/share");
    environment.push_back("XDG_CACHE_HOME=" + root_ + "/home/.cache");
    environment.insert(environment.end(), settings.begin(), settings.end());
    // env and argv point into the strings of `environment` and `argvText`, so neither vector may
    // change from here until the child is spawned. Both arrays end with a null pointer, as exec
    // expects.
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Each start empties the log. The parent closes its own descriptor after the spawn, as the
    // child writes through its own copy.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawnTiedChild(program.c_str(), argv.data(), env.data(), -1, out, true, out);
    if (out >= 0) close(out);
    return pid;
}

}  // namespace lumox::test
