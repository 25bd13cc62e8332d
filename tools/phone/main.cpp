// lumox-phone: plays the companion camera app on the phone's side of the
// control protocol, for the tests and the demo. See README.md.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beacon.h"
#include "commands.h"
#include "console.h"
#include "dnssd_publisher.h"
#include "engine_message_log.h"
#include "messages.h"
#include "options.h"
#include "session.h"
#include "socket.h"
#include "video_source.h"

namespace lumox::phone {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSessions = 4;
constexpr std::size_t kMaxProbes = 16;
constexpr std::size_t kMaxCommandLine = 1 << 17;  // a "raw" command of 64 KiB in hex
constexpr auto kProbeLinger = std::chrono::seconds(1);

// volatile sig_atomic_t is a type the language lets a signal handler write; the main loop polls
// it.
volatile std::sig_atomic_t gQuit = 0;

void onSignal(int) { gQuit = 1; }

// A connection on the information port: it gets the PhoneInfo block, then the
// phone waits (briefly) for the peer to close, so the block is never cut off by
// a reset.
struct Probe {
    UniqueFd fd;
    Clock::time_point deadline;
};

// Owns the listeners, the probes and the sessions, and drives them from one poll loop in run().
// Each accepted control connection becomes a Session, and lines from standard input are applied to
// all current sessions. The lists here have no lock, since only the thread in run() touches them.
class Phone {
public:
    Phone(const Options& options, std::shared_ptr<const VideoFile> file, std::uint64_t seed)
        : options_(options),
          info_(phoneInfo(options.id, std::uint16_t(options.kind), options.name)),
          file_(std::move(file)),
          random_(seed) {}

    int run();

private:
    void acceptControl();
    void acceptProbe();
    void serviceProbes(const std::vector<pollfd>& fds, std::size_t first);
    void readStdin();
    void runCommand(const std::string& line);
    void reapSessions();

    // Held by reference, so the Options in main must outlive this object. It is declared first
    // because name_ is initialised from it.
    const Options& options_;
    SharedInfo info_;
    std::shared_ptr<const VideoFile> file_;
    std::mt19937_64 random_;
    std::string name_ = options_.name;

    UniqueFd control_;
    UniqueFd info_listener_;
    std::list<std::unique_ptr<Session>> sessions_;
    std::vector<Probe> probes_;
    std::string stdinBuffer_;
    bool stdinOpen_ = true;
    // Set while the rest of an over-long line is being discarded, up to its newline.
    bool skippingLine_ = false;
    bool quit_ = false;
};

int Phone::run() {
    std::string error;
    control_ = listenTcp(options_.bind, options_.controlPort, error);
    if (!control_.valid()) {
        std::fprintf(stderr, "lumox-phone: control port: %s\n", error.c_str());
        return 1;
    }
    info_listener_ = listenTcp(options_.bind, options_.infoPort, error);
    if (!info_listener_.valid()) {
        std::fprintf(stderr, "lumox-phone: information port: %s\n", error.c_str());
        return 1;
    }
    const int controlPort = localPort(control_.get());
    const int infoPort = localPort(info_listener_.get());
    const std::uint8_t* nameBytes = reinterpret_cast<const std::uint8_t*>(options_.name.data());
    printLine("phone id=" + phoneIdHex(options_.id) + " kind=" + std::to_string(options_.kind) +
              " name=" + quoted(nameBytes, std::min<std::size_t>(options_.name.size(), msg::kPhoneNameField - 1)));

    // Announcements start after this line, so their event lines follow it.
    printLine("listening control=" + std::to_string(controlPort) + " info=" + std::to_string(infoPort));
    std::unique_ptr<BeaconSender> beacons;
    if (options_.beacon) {
        beacons = BeaconSender::start(info_, options_.beaconInterval, options_.beaconInterface, error,
                                      options_.beaconSource);
        if (!beacons) printLine("beacon-error " + error);
    }
    std::unique_ptr<DnssdPublisher> dnssd;
    if (options_.dnssd) {
        dnssd = DnssdPublisher::start(phoneIdHex(options_.id), std::uint16_t(controlPort), error);
        if (!dnssd) printLine("dnssd-error " + error);
    }

    while (!quit_ && !gQuit) {
        std::vector<pollfd> fds;
        fds.push_back({control_.get(), POLLIN, 0});
        fds.push_back({info_listener_.get(), POLLIN, 0});
        fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
        for (const Probe& p : probes_) fds.push_back({p.fd.get(), POLLIN, 0});
        int rc = ::poll(fds.data(), fds.size(), 100);
        reapSessions();
        if (rc < 0) continue;  // EINTR from a signal: the loop condition decides
        if (fds[0].revents & POLLIN) acceptControl();
        if (fds[1].revents & POLLIN) acceptProbe();
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) readStdin();
        serviceProbes(fds, 3);
    }

    for (auto& s : sessions_) s->requestStop();
    sessions_.clear();  // joins
    printLine("exit");
    return 0;
}

void Phone::acceptControl() {
    UniqueFd fd(::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) return;
    const std::string peer = peerText(fd.get());
    // With four sessions in the list a fifth connection is closed when fd goes out of scope.
    if (sessions_.size() >= kMaxSessions) {
        printLine("engine-rejected " + peer);
        return;
    }
    printLine("engine-connected " + peer);
    // Each session gets its own number from random_, so a fixed seed gives the same sequence of
    // session seeds in order of connection.
    auto session = std::make_unique<Session>(std::move(fd), options_, info_, file_, random_());
    session->start();
    sessions_.push_back(std::move(session));
}

void Phone::acceptProbe() {
    UniqueFd fd(::accept4(info_listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) return;
    printLine("info-probe " + peerText(fd.get()));
    const Bytes info = info_.get();
    // 280 bytes always fit an empty socket buffer, so the non-blocking send is whole.
    ::send(fd.get(), info.data(), info.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
    // shutdown has already marked the end of the data for the peer. When 16 probes are waiting,
    // the new one is closed right away without the linger.
    if (probes_.size() < kMaxProbes) probes_.push_back({std::move(fd), Clock::now() + kProbeLinger});
}

void Phone::serviceProbes(const std::vector<pollfd>& fds, std::size_t first) {
    const auto now = Clock::now();
    std::vector<Probe> kept;
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        bool done = now >= probes_[i].deadline;
        // acceptProbe may have added a probe after fds was filled. It has no slot yet, so it
        // counts as having no events this turn.
        const short ev = first + i < fds.size() ? fds[first + i].revents : 0;
        if (!done && (ev & (POLLIN | POLLHUP | POLLERR))) {
            std::uint8_t sink[512];
            ssize_t n = ::recv(probes_[i].fd.get(), sink, sizeof sink, 0);
            // Received bytes are thrown away, and reading them matters: closing a socket with
            // unread data can make TCP send a reset. Zero means the peer has closed; EAGAIN and
            // EINTR leave the probe waiting until its deadline.
            done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (!done) kept.push_back(std::move(probes_[i]));
    }
    probes_ = std::move(kept);
}

// Does a single read per wake-up, since a second one could block the loop. A block may hold
// several lines or part of one, and stdinBuffer_ carries the unfinished part to the next call.
// Text without a final newline is not run when input ends.
void Phone::readStdin() {
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        stdinOpen_ = false;
        if (options_.quitOnEof) quit_ = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n') {
            if (!skippingLine_)
                runCommand(stdinBuffer_);
            else
                printLine("command-error line too long");
            stdinBuffer_.clear();
            skippingLine_ = false;
        } else if (!skippingLine_) {
            // A line of exactly 131072 characters still fits; the next one discards it all. The
            // error is printed only at the newline, so a long line gives one error.
            if (stdinBuffer_.size() >= kMaxCommandLine) {
                skippingLine_ = true;
                stdinBuffer_.clear();
            } else if (c != '\r') {
                stdinBuffer_ += c;
            }
        }
    }
}

void Phone::runCommand(const std::string& line) {
    // Blank lines are skipped without any reply.
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    std::string error;
    auto command = parseCommand(line, options_.hevc, options_.formats, error);
    if (!command) {
        printLine("command-error " + error);
        return;
    }
    switch (command->kind) {
    case Command::Kind::kQuit: quit_ = true; break;
    // Only the sessions end. The listeners stay open, so an engine can connect again, and
    // reapSessions removes the stopped sessions later.
    case Command::Kind::kClose:
        for (auto& s : sessions_) s->requestStop();
        break;
    case Command::Kind::kRename:
        name_ = command->name;
        // The shared block is replaced before it is queued, so sessions and probes that start
        // later also get the new name.
        info_.set(phoneInfo(options_.id, std::uint16_t(options_.kind), name_));
        for (auto& s : sessions_) s->queue(info_.get());
        break;
    case Command::Kind::kSend:
        for (auto& s : sessions_) s->queue(command->message);
        break;
    }
    // Confirms that the line was accepted, even with no engine connected. "info My Cam" is
    // answered with "command-ok info".
    printLine("command-ok " + line.substr(0, line.find(' ')));
}

void Phone::reapSessions() {
    sessions_.remove_if([](const std::unique_ptr<Session>& s) { return s->finished(); });
}

}  // namespace
}  // namespace lumox::phone

// libx265 keeps a few small allocations of its frame filters until process
// exit; the leak checker of sanitizer builds is told to ignore that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

int main(int argc, char** argv) {
    using namespace lumox::phone;
    std::string error;
    bool help = false;
    auto options = parseOptions(argc, argv, error, help);
    if (help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "lumox-phone: %s (see lumox-phone --help)\n", error.c_str());
        return 2;
    }
    std::random_device device;
    const std::uint64_t seed = options->seed ? *options->seed : (std::uint64_t(device()) << 32) ^ device();
    std::mt19937_64 random(seed);
    if (!options->idGiven)
        for (auto& b : options->id) b = std::uint8_t(random());

    std::shared_ptr<const VideoFile> file;
    if (!options->videoFile.empty()) {
        file = loadVideoFile(options->videoFile, options->videoCodec, error);
        if (!file) {
            std::fprintf(stderr, "lumox-phone: %s\n", error.c_str());
            return 1;
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Phone phone(*options, file, random());
    return phone.run();
}
