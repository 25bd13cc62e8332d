// The whole chain with the real processes: lumox-phone streams to the engine
// library (loaded as a host loads it, over the stand-in adb), the engine writes
// into lumox-vcam's frame slots. Prints one table for 1 instance and one for
// 4: EOpen to the first frame, latency from the phone's send to the frame in
// the slot (p50, p99), the process's CPU and resident set while streaming,
// idle with the camera open and idle with it closed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStreamingWindow = 4s;
constexpr auto kIdleWindow = 3s;
constexpr auto kFirstFrameTimeout = 30s;
constexpr int kFrameWaitMs = 2000;
constexpr double kMostLatency = 5.0;  // seconds; beyond it a stamp is not the phone's
constexpr int kStreamingState = 3;
constexpr int kInstanceCounts[] = {1, 4};

double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS of this process in MiB (0 when it cannot be read).
double rssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

// CPU use of this process over a window, as % of one core.
class CpuWindow {
public:
    CpuWindow() : cpu_(cpuSeconds()), wall_(nowSeconds()) {}
    double percent() const {
        const double wall = nowSeconds() - wall_;
        return wall > 0.0 ? 100.0 * (cpuSeconds() - cpu_) / wall : 0.0;
    }

private:
    double cpu_;
    double wall_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

struct Figures {
    int instances = 0;
    std::vector<double> firstFrameMs;  // per instance, from its EOpen
    std::vector<double> latencyMs;     // every frame of every instance
    double fps = 0.0;                  // per instance
    double streamingCpu = 0.0, streamingRss = 0.0;
    double idleOpenCpu = 0.0, idleOpenRss = 0.0;
    double idleClosedCpu = 0.0, idleClosedRss = 0.0;
};

std::optional<Figures> failed(const std::string& why) {
    std::fprintf(stderr, "end_to_end: %s\n", why.c_str());
    return std::nullopt;
}

// The index of a "frame index=I ..." line, -1 when it has none.
int frameIndex(const std::string& line) {
    const std::string index = lumox::test::field(line, "index");
    return index.empty() ? -1 : std::atoi(index.c_str());
}

// `count` instances, each with a phone of its own, at 640x480 YUY2 and 30
// frames a second. Empty on failure (the reason goes to stderr).
std::optional<Figures> run(int count) {
    const std::string instances = std::to_string(count);
    lumox::test::VcamProcess vcam(
        {"--instances", instances, "--open", "640x480", "--format", "0", "--no-audio-lines"});
    if (!vcam.ready()) return failed("lumox-vcam did not start");
    // Phone k has the id k+1 (so its id text is "k+1").
    std::vector<std::unique_ptr<lumox::test::PhoneProcess>> phones;
    for (int k = 0; k < count; ++k) {
        const char hex[] = "0123456789abcdef";
        std::string id(32, '0');
        id[0] = hex[(k + 1) >> 4];
        id[1] = hex[(k + 1) & 0xf];
        phones.push_back(std::make_unique<lumox::test::PhoneProcess>(std::vector<std::string>{
            "--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id", id, "--name",
            "Bench Phone " + std::to_string(k + 1), "--formats", "640x480@30", "--no-audio"}));
        if (!phones.back()->waitListening()) return failed("lumox-phone did not listen");
    }
    lumox::test::EngineHost host;
    if (!host.loaded()) return failed("the engine library did not load");
    for (int k = 0; k < count; ++k)
        host.addAdbDevice("BENCH" + std::to_string(k + 1), phones[std::size_t(k)]->infoPort(),
                          phones[std::size_t(k)]->controlPort());
    host.start(count);

    Figures figures;
    figures.instances = count;
    vcam.skipSeen();
    std::vector<double> opened;
    for (int i = 0; i < count; ++i) {
        opened.push_back(nowSeconds());
        if (host.open() != i) return failed("EOpen failed");
    }
    // Which phone feeds instance i, and the clock reading its stamps count
    // from; looked up (without waiting) once the instance lists its phone.
    std::vector<std::optional<double>> origin(static_cast<std::size_t>(count));
    auto originOf = [&](int i) -> std::optional<double> {
        if (origin[std::size_t(i)]) return origin[std::size_t(i)];
        const lumox::test::EngineHost::State state = host.snapshot();
        for (std::size_t k = 0; k < phones.size(); ++k) {
            if (!lumox::test::currentIs(i, std::to_string(k + 1))(state)) continue;
            if (const auto line = phones[k]->waitForLine("stamp-origin", 0ms))
                origin[std::size_t(i)] = std::strtod(line->c_str() + std::strlen("stamp-origin "), nullptr);
        }
        return origin[std::size_t(i)];
    };
    // Send -> slot latency of a frame line that arrived at `arrived`; nullopt
    // for a frame that is not the phone's. The placeholder's stamps count on
    // the engine's clock from before the connection, so they come out
    // negative or far off.
    auto latencyOf = [&](const std::string& line, int i, double arrived) -> std::optional<double> {
        const std::optional<double> from = originOf(i);
        if (!from) return std::nullopt;
        const double stamp = std::strtod(lumox::test::field(line, "stamp").c_str(), nullptr);
        const double latency = arrived - (*from + stamp);
        if (latency < 0.0 || latency > kMostLatency) return std::nullopt;
        return latency * 1000.0;
    };

    // The first frame each instance has from its phone.
    figures.firstFrameMs.assign(std::size_t(count), -1.0);
    const auto firstDeadline = Clock::now() + kFirstFrameTimeout;
    int waiting = count;
    while (waiting > 0) {
        if (Clock::now() > firstDeadline) return failed("not every instance had a frame from its phone");
        const std::string line = vcam.waitFor("frame index=", kFrameWaitMs);
        const double arrived = nowSeconds();
        const int index = frameIndex(line);
        if (index < 0 || index >= count || figures.firstFrameMs[std::size_t(index)] >= 0.0) continue;
        if (!latencyOf(line, index, arrived)) continue;
        figures.firstFrameMs[std::size_t(index)] = (arrived - opened[std::size_t(index)]) * 1000.0;
        --waiting;
    }

    // Streaming: every frame line is taken as it arrives; its slot stamp is
    // the phone's packet stamp, put on this clock through the origin.
    vcam.skipSeen();
    CpuWindow streaming;
    const auto streamEnd = Clock::now() + kStreamingWindow;
    std::size_t frames = 0;
    while (Clock::now() < streamEnd) {
        const std::string line = vcam.waitFor("frame index=", kFrameWaitMs);
        if (line.empty()) return failed("frames stopped while streaming");
        const double arrived = nowSeconds();
        const int index = frameIndex(line);
        if (index < 0 || index >= count) continue;
        if (const std::optional<double> latency = latencyOf(line, index, arrived))
            figures.latencyMs.push_back(*latency);
        ++frames;
    }
    figures.streamingCpu = streaming.percent();
    figures.streamingRss = rssMiB();
    figures.fps = double(frames) / std::chrono::duration<double>(kStreamingWindow).count() / count;

    // Idle with the camera open: the phones go away, the engine looks for them.
    for (auto& phone : phones) phone->sendCommand("quit");
    for (auto& phone : phones) phone->waitExit(5s);
    for (int i = 0; i < count; ++i)
        host.waitUntil([i](const auto& s) { return s.lastState(i) != kStreamingState; }, 10s);
    {
        CpuWindow idle;
        std::this_thread::sleep_for(kIdleWindow);
        figures.idleOpenCpu = idle.percent();
        figures.idleOpenRss = rssMiB();
    }

    // Idle with the camera closed by the application.
    for (int i = 0; i < count; ++i) {
        vcam.command("close " + std::to_string(i));
        vcam.waitFor("ok close", kFrameWaitMs);
    }
    {
        CpuWindow idle;
        std::this_thread::sleep_for(kIdleWindow);
        figures.idleClosedCpu = idle.percent();
        figures.idleClosedRss = rssMiB();
    }
    for (int i = 0; i < count; ++i) host.uninitialize(i);
    return figures;
}

void print(const Figures& f) {
    const double n = f.instances;
    std::printf("end_to_end: %d instance(s), each 640x480 YUY2 at 30 fps from its own lumox-phone (H.264)\n",
                f.instances);
    std::printf("  %-38s %10.1f %10.1f\n", "EOpen to first frame (ms), min / max",
                *std::min_element(f.firstFrameMs.begin(), f.firstFrameMs.end()),
                *std::max_element(f.firstFrameMs.begin(), f.firstFrameMs.end()));
    std::printf("  %-38s %10.1f\n", "frames per second per instance", f.fps);
    std::printf("  %-38s %10.2f\n", "latency send -> slot p50 (ms)", percentile(f.latencyMs, 0.50));
    std::printf("  %-38s %10.2f\n", "latency send -> slot p99 (ms)", percentile(f.latencyMs, 0.99));
    std::printf("  %-38s %10s %10s %10s\n", "phase", "CPU %", "CPU %/inst", "VmRSS MiB");
    std::printf("  %-38s %10.1f %10.1f %10.1f\n", "streaming", f.streamingCpu, f.streamingCpu / n, f.streamingRss);
    std::printf("  %-38s %10.1f %10.1f %10.1f\n", "idle, camera open, no phone", f.idleOpenCpu, f.idleOpenCpu / n,
                f.idleOpenRss);
    std::printf("  %-38s %10.1f %10.1f %10.1f\n", "idle, camera closed, no phone", f.idleClosedCpu,
                f.idleClosedCpu / n, f.idleClosedRss);
    std::fflush(stdout);
}

// Runs `count` instances in a child process: the engine's state is
// process-wide, so each case gets a fresh process (forked before any thread).
bool runInChild(int count) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const std::optional<Figures> figures = run(count);
        if (figures) print(*figures);
        std::_Exit(figures ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    if (!lumox::bench::onlyLoopback()) {
        std::string why;
        if (!lumox::test::enterPrivateNetworkNamespace(why)) {
            std::fprintf(stderr, "end_to_end: needs a private network namespace: %s\n", why.c_str());
            return 1;
        }
    }
    bool ok = true;
    for (int count : kInstanceCounts) ok = runInChild(count) && ok;
    return ok ? 0 : 1;
}
