/*
 * Builds a two-ended test network: a child process holds a second network namespace open, a veth
 * pair joins it to the caller's, and an Avahi daemon can run on either end with a D-Bus of its
 * own. PhoneNetwork::create starts the holder, then wires both ends by running ip commands through
 * ChildProcess, wrapped in nsenter for the far end. AvahiSide::start writes its configurations,
 * then brings up the bus before the daemon that uses it. Both return null with a reason in `why`,
 * and the destructors stop whatever a half-built object had already started.
 */
#include "phone_network.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "daemon_helpers.h"
#include "tied_child.h"

extern char** environ;

namespace lumox::test {
namespace {

std::set<std::string> interfaceNames() {
    std::set<std::string> names;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return names;
    for (ifaddrs* it = all; it; it = it->ifa_next)
        if (it->ifa_name) names.insert(it->ifa_name);
    freeifaddrs(all);
    return names;
}

std::string logFile() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumox-phone-network.log";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPath,
                                                  const std::vector<std::string>& extraEnvironment) {
    if (argv.empty()) return nullptr;
    // These pointers refer into `argv`, and those in `env` into `envStrings`, so neither may
    // change between here and the spawn.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const std::string& extra : extraEnvironment) {
        // The key keeps its '=', so an extra "A=1" replaces an inherited "A=0" but leaves "AB=2"
        // alone.
        const std::string key = extra.substr(0, extra.find('=') + 1);
        for (auto it = envStrings.begin(); it != envStrings.end();)
            it = it->compare(0, key.size(), key) == 0 ? envStrings.erase(it) : it + 1;
        envStrings.push_back(extra);
    }
    std::vector<char*> env;
    for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Appending lets several children share one log without overwriting each other's lines.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Tied to this thread: a test that dies leaves no daemon running.
    const pid_t pid =
        input >= 0 && log >= 0 ? spawnTiedChild(args[0], args.data(), env.data(), input, log, true, log) : -1;
    if (input >= 0) ::close(input);
    if (log >= 0) ::close(log);
    if (pid < 0) return nullptr;
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess);
    child->pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGTERM);
        // wait() gives -1 when the two seconds run out, a value no ended child yields, so only a
        // child that ignored SIGTERM is killed. The blocking waitpid then leaves no zombie.
        if (wait(2.0) == -1 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

// Reaps the child as a side effect once it has ended. The exit status is dropped, so a later
// wait() returns -1.
bool ChildProcess::alive() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

// Polls every 10 ms until the child ends or the time is up. -1 means a timeout or a child that can
// no longer be waited for; after a timeout it still runs.
int ChildProcess::wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // An exit with 3 gives 3, and a death by SIGKILL (9) gives 137, as a shell reports it.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::unique_ptr<PhoneNetwork> PhoneNetwork::create(std::string& why) {
    // Refuse unless this namespace holds nothing but loopback: the tests send
    // multicast and mDNS on every interface they find.
    for (const std::string& name : interfaceNames())
        if (name != "lo") {
            why = "refusing to run: the current network namespace has interface " + name +
                  " that this test did not create";
            return nullptr;
        }
    // Duplicate address detection would hold new IPv6 addresses back for a
    // second or two; these links have no duplicates.
    writeFile("/proc/sys/net/ipv6/conf/all/accept_dad", "0");
    // New interfaces take their setting from `default`, so this comes before the veth pair is
    // added.
    writeFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");

    // The holder reports over this pipe whether it got its namespace. The parent closes its write
    // end before reading, so a holder that dies early gives end of file instead of a hang.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Taken before the fork so the holder can notice a parent that died before the death signal
    // was set up; no signal would come for that death, but getppid() would differ.
    const pid_t parent = ::getpid();
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Only system calls from here on: the parent may have threads. The
        // holder ends with the thread that made it, so a test that dies
        // leaves nothing holding its output or the namespace.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
        char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        if (::write(ready[1], &ok, 1) != 1) _exit(1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // Waiting for the byte also orders the steps: once it is here, the holder's /proc entry refers
    // to the new namespace and no longer to the caller's.
    const bool got = holder > 0 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    // Made before the result is checked, so that each return below ends and reaps the holder
    // through the destructor.
    auto net = std::unique_ptr<PhoneNetwork>(new PhoneNetwork);
    net->holder_ = holder;
    if (!got || !ok) {
        why = "cannot create the phone's network namespace";
        return nullptr;
    }
    net->phoneNamespace_ = "/proc/" + std::to_string(holder) + "/ns/net";
    const std::string pid = std::to_string(holder);
    // Order matters: the first command creates both ends, placing the peer straight into the
    // holder's namespace by pid, and the route needs its interface up. The multicast route is
    // needed because neither namespace is given a default route.
    const std::vector<std::vector<std::string>> here = {
        {"ip", "link", "add", kEngineInterface, "type", "veth", "peer", "name", kPhoneInterface, "netns", pid},
        {"ip", "addr", "add", std::string(kEngineIpv4) + "/24", "dev", kEngineInterface},
        {"ip", "-6", "addr", "add", std::string(kEngineIpv6) + "/64", "dev", kEngineInterface, "nodad"},
        {"ip", "link", "set", kEngineInterface, "up"},
        {"ip", "route", "add", "224.0.0.0/4", "dev", kEngineInterface},
    };
    // Runs after the list above, since kPhoneInterface exists only then. The accept_dad writes are
    // repeated because these settings belong to each network namespace.
    const std::vector<std::vector<std::string>> phone = {
        {"ip", "link", "set", "lo", "up"},
        {"sh", "-c",
         "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad; "
         "echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad; "
         "echo 0 > /proc/sys/net/ipv6/conf/lxp0/accept_dad"},
        {"ip", "addr", "add", std::string(kPhoneIpv4) + "/24", "dev", kPhoneInterface},
        {"ip", "-6", "addr", "add", std::string(kPhoneIpv6) + "/64", "dev", kPhoneInterface, "nodad"},
        {"ip", "link", "set", kPhoneInterface, "up"},
        {"ip", "route", "add", "224.0.0.0/4", "dev", kPhoneInterface},
    };
    for (const auto& argv : here)
        if (net->runHere(argv) != 0) {
            // Every command in `here` has at least the four words used in this message.
            why = "failed: " + argv[0] + " " + argv[1] + " " + argv[2] + " " + argv[3] + " (see " + logFile() + ")";
            return nullptr;
        }
    for (const auto& argv : phone)
        if (net->runInPhone(argv) != 0) {
            // Only two words are named here, as the shell entry has just three.
            why = "failed in the phone namespace: " + argv[0] + " " + argv[1] + " (see " + logFile() + ")";
            return nullptr;
        }
    // Wait until both link-local addresses exist (the link must be up on
    // both ends first).
    for (int i = 0; i < 300; ++i) {
        // The shell returns grep's status, so 0 means that an address was listed. The 300 rounds
        // sleep 3 s in all, plus the time the commands take.
        if (net->runHere({"sh", "-c", "ip -6 addr show dev lxe0 scope link | grep -q inet6"}) == 0 &&
            net->runInPhone({"sh", "-c", "ip -6 addr show dev lxp0 scope link | grep -q inet6"}) == 0)
            return net;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "the veth link did not come up";
    return nullptr;
}

PhoneNetwork::~PhoneNetwork() {
    // A failed fork leaves -1 here, which must not reach kill(): that pid stands for every process
    // the caller may signal.
    if (holder_ > 0) {
        ::kill(holder_, SIGKILL);
        ::waitpid(holder_, nullptr, 0);
    }
    // The engine end goes with its peer when the phone namespace ends; delete
    // it explicitly in case something still holds that namespace.
    runHere({"ip", "link", "del", kEngineInterface});
}

std::vector<std::string> PhoneNetwork::inPhone(const std::vector<std::string>& argv) const {
    // The closing "--" keeps nsenter from reading the command's own options, such as the -6 of ip,
    // as its own.
    std::vector<std::string> full = {"nsenter", "--net=" + phoneNamespace_, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// Returns the command's exit code, or -1 when it could not start or ran longer than 30 s; in the
// latter case the child's destructor stops it on return. Its output goes to the shared log.
int PhoneNetwork::runHere(const std::vector<std::string>& argv) {
    auto child = ChildProcess::start(argv, logFile());
    return child ? child->wait(30.0) : -1;
}

int PhoneNetwork::runInPhone(const std::vector<std::string>& argv) { return runHere(inPhone(argv)); }

unsigned PhoneNetwork::engineIndex() const { return if_nametoindex(kEngineInterface); }

namespace {
// Runs `work` on a short-lived thread that has entered the phone namespace,
// so the calling thread never leaves its own.
template <typename Work>
void inPhoneThread(const std::string& netns, Work work) {
    // setns moves only the thread that calls it. The join lets `work` write to the caller's locals
    // by reference. If the namespace cannot be entered, `work` is not run and the caller's initial
    // value stands.
    std::thread([&] {
        const int ns = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (entered) work();
    }).join();
}
}  // namespace

// Looked up inside the phone namespace, because interface indexes belong to a namespace. 0 when it
// cannot be entered or has no such interface.
unsigned PhoneNetwork::phoneIndex() const {
    unsigned index = 0;
    inPhoneThread(phoneNamespace_, [&] { index = if_nametoindex(kPhoneInterface); });
    return index;
}

// A socket stays in the namespace it was created in, so the caller can use this one from its own
// thread and still be on the phone's network. The caller closes it; -1 on failure.
int PhoneNetwork::phoneSocket(int family, int type) const {
    int fd = -1;
    inPhoneThread(phoneNamespace_, [&] { fd = ::socket(family, type | SOCK_CLOEXEC, 0); });
    return fd;
}

// Starts a bus and an Avahi daemon limited to `interfaceName`, in the namespace at path `netns`,
// or in the caller's when that is empty. Returns once the daemon has logged that it is up.
std::unique_ptr<AvahiSide> AvahiSide::start(const std::string& directory, const std::string& hostName,
                                            const std::string& interfaceName, const std::string& netns,
                                            std::string& why) {
    auto side = std::unique_ptr<AvahiSide>(new AvahiSide);
    side->directory_ = directory;
    side->logPath_ = directory + "/daemons.log";
    ::mkdir(directory.c_str(), 0700);
    const std::string busPath = directory + "/bus";
    side->busAddress_ = "unix:path=" + busPath;
    const std::string dbusConfig = directory + "/dbus.conf";
    const std::string avahiConfig = directory + "/avahi-daemon.conf";
    const bool written =
        writeFile(dbusConfig,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>system</type>\n"
                  "  <listen>" +
                      side->busAddress_ +
                      "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow user=\"*\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "    <allow send_destination=\"*\"/>\n"
                      "    <allow receive_sender=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n") &&
        writeFile(avahiConfig,
                  "[server]\n"
                  "host-name=" +
                      hostName +
                      "\n"
                      "domain-name=local\n"
                      "use-ipv4=yes\n"
                      "use-ipv6=yes\n"
                      "allow-interfaces=" +
                      interfaceName +
                      "\n"
                      "enable-dbus=yes\n"
                      "disallow-other-stacks=no\n"
                      "[wide-area]\n"
                      "enable-wide-area=no\n"
                      "[publish]\n"
                      "publish-hinfo=no\n"
                      "publish-workstation=no\n"
                      "publish-addresses=yes\n"
                      "[reflector]\n"
                      "enable-reflector=no\n"
                      "[rlimits]\n");
    if (!written) {
        why = "cannot write the daemon configurations in " + directory;
        return nullptr;
    }
    // nsenter changes the network namespace only, so the configuration files and the bus socket
    // keep the same paths on both sides.
    std::vector<std::string> prefix;
    if (!netns.empty()) prefix = {"nsenter", "--net=" + netns, "--"};

    std::vector<std::string> dbus = prefix;
    // Without --nofork the daemon would detach, and the ChildProcess would hold the pid of a
    // process that had already ended.
    for (const char* a : {"dbus-daemon", "--nofork", "--nopidfile"}) dbus.push_back(a);
    dbus.push_back("--config-file=" + dbusConfig);
    side->dbus_ = ChildProcess::start(dbus, side->logPath_);
    if (!side->dbus_) {
        why = "cannot start dbus-daemon";
        return nullptr;
    }
    // Waits up to 5 s for the socket to appear, since avahi-daemon connects to the bus as it
    // starts.
    for (int i = 0; i < 500 && ::access(busPath.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::access(busPath.c_str(), F_OK) != 0) {
        why = "dbus-daemon did not create " + busPath + " (see " + side->logPath_ + ")";
        return nullptr;
    }
    // A private /run for the daemon's fixed pid file and socket.
    std::vector<std::string> avahi = prefix;
    // The private mount namespace keeps the tmpfs from covering the machine's own /run. sh takes
    // the argument after its script as $0, which passes the configuration path without quoting it
    // into the script, and exec puts the daemon in the shell's place so that signals reach it.
    for (const char* a : {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                          "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                          "exec avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -f \"$0\"",
                          avahiConfig.c_str()})
        avahi.push_back(a);
    // The extra variable replaces an inherited bus address, so the daemon registers on this side's
    // bus and not the machine's.
    side->avahi_ = ChildProcess::start(avahi, side->logPath_, {"DBUS_SYSTEM_BUS_ADDRESS=" + side->busAddress_});
    if (!side->avahi_) {
        why = "cannot start avahi-daemon";
        return nullptr;
    }
    // Ready once the daemon owns its bus name (it logs "Server startup complete").
    for (int i = 0; i < 1000; ++i) {
        // The whole log is read again in each round, for 10 s of sleeping at most.
        std::ifstream log(side->logPath_);
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find("Server startup complete") != std::string::npos) return side;
        // A daemon that has already ended will not log the line, so the wait stops early.
        if (!side->avahi_->alive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "avahi-daemon did not start (see " + side->logPath_ + ")";
    return nullptr;
}

AvahiSide::~AvahiSide() {
    // The daemon goes before the bus it is connected to. Each reset may take two seconds before
    // ChildProcess resorts to SIGKILL.
    avahi_.reset();
    dbus_.reset();
}

}  // namespace lumox::test
