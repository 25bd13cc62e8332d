/*
 * Runs client programs with a deadline and turns a recorded WAV file back into samples.
 * spawnClient starts a program with its output in a log, waitClient polls for its end and
 * killClient ends one that overstays. runClient and recordSound combine these so that a started
 * child has been reaped by the time they return. readMonoWav shares nothing with them but the
 * file: call it after recordSound has returned true, when the recorder has ended and no longer
 * writes.
 */
#include "pipewire_clients.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "pipewire_daemon.h"
#include "tied_child.h"
#include "vcam_process.h"

extern char** environ;

namespace lumox::test {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kRecorderEnd = std::chrono::seconds(5);
constexpr std::size_t kWavHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::uint16_t kPcm = 1;
// WAVE_FORMAT_EXTENSIBLE, which libsndfile may write for 16-bit mono.
constexpr std::uint16_t kExtensible = 0xfffe;

pid_t spawnClient(const std::vector<std::string>& arguments, const std::string& log) {
    // The spawn call takes mutable char pointers, hence the copy. args points into these strings,
    // so argv must stay alive and unchanged until the child is started.
    std::vector<std::string> argv = arguments;
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawnTiedChild(args[0], args.data(), environ, -1, out, true, out);
    if (out >= 0) close(out);
    return pid;
}

// Waits for `pid` until `deadline`; its exit code, kClientFailed after a
// signal, kClientTimedOut (still running) otherwise.
int waitClient(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    // waitpid gives 0 while the child runs. The child is checked before the clock, so one that has
    // already ended is reported even when the deadline has passed. A match also reaps it, so the
    // pid must not be waited for or signalled afterwards.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) return kClientTimedOut;
        std::this_thread::sleep_for(kPoll);
    }
    // Exit codes lie in 0 to 255, so they cannot collide with the negative kClientFailed and
    // kClientTimedOut.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kClientFailed;
}

void killClient(pid_t pid) {
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Reads `size` bytes, at most 4, lowest byte first: 80 bb 00 00 gives 0xbb80, which is 48000.
// There is no bounds check here; callers make sure the bytes exist.
std::uint32_t le(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t(bytes[at + std::size_t(i)]) << (8 * i);
    return value;
}

}  // namespace

std::string pipeWireSkipReason() {
    if (const std::string missing = PipeWireDaemon::missingProgram(); !missing.empty())
        return missing + " is not installed (scripts/packages.txt lists the PipeWire packages)";
    VcamProcess probe({"--pipewire", "on"});
    if (probe.count("built-without-pipewire")) return "lumox-vcam was built without PipeWire";
    return {};
}

std::string pipeWireSkipReason(const std::vector<NeededProgram>& programs) {
    for (const NeededProgram& needed : programs)
        if (!PipeWireDaemon::inPath(needed.program))
            return std::string(needed.program) + " is not installed (package " + needed.package + ")";
    return pipeWireSkipReason();
}

int runClient(const std::vector<std::string>& argv, const std::string& log, std::chrono::milliseconds timeout) {
    const pid_t pid = spawnClient(argv, log);
    if (pid < 0) return kClientFailed;
    const int code = waitClient(pid, std::chrono::steady_clock::now() + timeout);
    if (code == kClientTimedOut) killClient(pid);
    return code;
}

bool recordSound(const std::string& target, const std::string& path, const std::string& log,
                 std::chrono::milliseconds duration, std::chrono::duration<double>& elapsed) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = spawnClient({"pw-record", "--target", target, "--rate", "48000", "--channels", "1", "--format",
                                   "s16", "--latency", "20ms", path},
                                  log);
    if (pid < 0) return false;
    // Ended early: it could not record.
    if (waitClient(pid, started + duration) != kClientTimedOut) return false;
    kill(pid, SIGINT);
    // Taken before the wait below, so it covers the recorder's start-up and recording but not the
    // time it needs to finish the file.
    elapsed = std::chrono::steady_clock::now() - started;
    if (waitClient(pid, std::chrono::steady_clock::now() + kRecorderEnd) == kClientTimedOut) {
        killClient(pid);
        return false;
    }
    // The recorder's exit code after SIGINT is not looked at: any end within kRecorderEnd counts,
    // and the file's content is for the caller to check.
    return true;
}

bool readMonoWav(const std::string& path, std::vector<std::int16_t>& samples, std::uint32_t& rate) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < kWavHeaderBytes || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return false;
    bool format = false;
    for (std::size_t at = kWavHeaderBytes; at + kChunkHeaderBytes <= bytes.size();) {
        const std::string id(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4));
        std::size_t size = le(bytes, at + 4, 4);
        const std::size_t body = at + kChunkHeaderBytes;
        // Offsets within the chunk body: tag at 0, channels at 2, sample rate at 4, bits per
        // sample at 14. `rate` is stored even when the format is then refused, so it means
        // something only when the function returns true.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            const std::uint32_t tag = le(bytes, body, 2);
            format =
                (tag == kPcm || tag == kExtensible) && le(bytes, body + 2, 2) == 1 && le(bytes, body + 14, 2) == 16;
            rate = le(bytes, body + 4, 4);
        } else if (id == "data") {
            if (!format) return false;
            // A recorder fills in the length at the end, so 0 or a length past the end of the file
            // means everything that is left. With the body at 44 in a 1044-byte file and a size of
            // 0, size becomes 1000, which gives 500 samples.
            if (size == 0 || size > bytes.size() - body) size = bytes.size() - body;  // header never finished
            samples.resize(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(le(bytes, body + 2 * i, 2));
            return true;
        }
        // Chunks are padded to an even length and the pad byte is not counted in size: a 5-byte
        // body moves `at` on by 8 + 5 + 1 = 14.
        at = body + size + (size & 1);
    }
    return false;
}

}  // namespace lumox::test
