// The whole chain with the real processes: lumox-phone streams to the engine
// library (loaded as a host loads it, over the stand-in adb), the engine writes
// into lumox-vcam's frame slots (section mode) or hands each frame over in a
// device call (device-call mode). Prints one table per case (camera size,
// phone size, mode, 1 or 4 instances): EOpen to the first frame, latency from
// the phone's send to the frame in the driver (p50, p99), the process's CPU
// and resident set while streaming, idle with the camera open and idle with
// it closed, and the resident set's growth per instance over the one before
// EInitialize. Draws the latencies of every case as a histogram PNG
// (--histogram PATH; default bench-latency.png next to the binary).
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
#include "latency_chart.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStreamingWindow = 4s;
constexpr auto kIdleWindow = 2s;
constexpr auto kFreshIdleWait = 1500ms;  // after the last EOpen
// The placeholder animation's first round (17 pictures at 10 a second).
constexpr auto kPlaceholderFirstRound = 2s;
constexpr auto kFirstFrameTimeout = 30s;
constexpr int kFrameWaitMs = 2000;
constexpr double kMostLatency = 5.0;  // seconds; beyond it a stamp is not the phone's
constexpr int kStreamingState = 3;
constexpr std::size_t kMostFrames = 100000;  // frame arrivals kept per case
constexpr const char* kChartFile = "bench-latency.png";

// One measured setup: the camera as the application opened it, what the
// phones offer (and so send), how the engine hands frames to the driver.
struct Case {
    int instances;
    int cameraWidth, cameraHeight;
    lumox::PixelFormat format;
    const char* phoneFormats;  // lumox-phone's --formats
    bool deviceCalls;          // device-call mode instead of section mode
};

constexpr Case kCases[] = {
    {1, 640, 480, lumox::PixelFormat::kYuy2, "640x480@30", false},
    {4, 640, 480, lumox::PixelFormat::kYuy2, "640x480@30", false},
    {1, 1280, 720, lumox::PixelFormat::kYuy2, "1920x1080@30", false},
    {4, 1280, 720, lumox::PixelFormat::kYuy2, "1920x1080@30", false},
    {1, 640, 480, lumox::PixelFormat::kYuy2, "640x480@30", true},
    {1, 1920, 1080, lumox::PixelFormat::kYuy2, "3840x2160@30", false},
};

std::string cameraSize(const Case& c) {
    return std::to_string(c.cameraWidth) + "x" + std::to_string(c.cameraHeight);
}

// "camera 640x480 YUY2, phones 640x480@30, section mode, 1 instance(s)".
std::string title(const Case& c) {
    return "camera " + cameraSize(c) + " " + lumox::bench::pixelFormatName(c.format) + ", phones " + c.phoneFormats +
           ", " + (c.deviceCalls ? "device-call" : "section") + " mode, " + std::to_string(c.instances) +
           " instance(s)";
}

// The same, short enough for a chart panel's title: "640x480 YUY2, phones
// 640x480 at 30, section, 1 inst."
std::string chartTitle(const Case& c) {
    std::string phones = c.phoneFormats;
    const std::size_t at = phones.find('@');
    if (at != std::string::npos) phones.replace(at, 1, " at ");
    return cameraSize(c) + " " + lumox::bench::pixelFormatName(c.format) + ", phones " + phones + ", " +
           (c.deviceCalls ? "device calls" : "section") + ", " + std::to_string(c.instances) + " inst.";
}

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

struct Phase {
    double cpu = 0.0, rss = 0.0;
};

struct Figures {
    std::vector<double> firstFrameMs;  // per instance, from its EOpen
    std::vector<double> latencyMs;     // every frame of every instance, from the slot's stamp
    std::vector<double> matchedMs;     // the same, from the newest stamp the phone had sent
    double fps = 0.0;                  // per instance
    std::string phoneEncoding;         // the phone's "encoding W H FPS codec"
    double baselineRss = 0.0;          // after dlopen, before EInitialize
    // Open with the camera open, before any phone was found (0 when a phone
    // was already listed by then).
    double freshIdleRss = 0.0;
    Phase streaming, idleOpen, idleClosed;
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

// The packet stamps the engine echoed to a phone in its FrameTiming messages,
// in the order received (the order sent).
std::vector<double> echoedStamps(const lumox::test::PhoneProcess& phone) {
    constexpr const char* kPrefix = "frame-timing ";
    std::vector<double> stamps;
    for (const std::string& line : phone.lines())
        if (line.rfind(kPrefix, 0) == 0) stamps.push_back(std::strtod(line.c_str() + std::strlen(kPrefix), nullptr));
    return stamps;
}

// Latency of a frame that reached the driver `sinceOrigin` seconds after the
// phone's stamp origin, taking it for the newest packet the engine had by
// then: right while frames take less than a frame period, which holds here.
// Device calls carry no stamp, so this is the only figure in that mode; in
// section mode it checks itself against the slot's stamp.
std::optional<double> matchedLatency(const std::vector<double>& stamps, double sinceOrigin) {
    const auto after = std::upper_bound(stamps.begin(), stamps.end(), sinceOrigin);
    if (after == stamps.begin()) return std::nullopt;
    const double latency = sinceOrigin - *(after - 1);
    if (latency > kMostLatency) return std::nullopt;
    return latency * 1000.0;
}

// One case in this process. Empty on failure (the reason goes to stderr).
std::optional<Figures> run(const Case& c) {
    const int count = c.instances;
    std::vector<std::string> vcamArguments{"--instances",     std::to_string(count),
                                           "--open",          cameraSize(c),
                                           "--format",        std::to_string(lumox::formatCode(c.format)),
                                           "--no-audio-lines"};
    if (c.deviceCalls) vcamArguments.insert(vcamArguments.end(), {"--mode", "device"});
    lumox::test::VcamProcess vcam(vcamArguments);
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
            "Bench Phone " + std::to_string(k + 1), "--formats", c.phoneFormats, "--no-audio"}));
        if (!phones.back()->waitListening()) return failed("lumox-phone did not listen");
    }
    lumox::test::EngineHost host;
    if (!host.loaded()) return failed("the engine library did not load");
    for (int k = 0; k < count; ++k)
        host.addAdbDevice("BENCH" + std::to_string(k + 1), phones[std::size_t(k)]->infoPort(),
                          phones[std::size_t(k)]->controlPort());
    Figures figures;
    figures.baselineRss = rssMiB();
    host.start(count);

    vcam.skipSeen();
    std::vector<double> opened;
    for (int i = 0; i < count; ++i) {
        opened.push_back(nowSeconds());
        if (host.open() != i) return failed("EOpen failed");
    }
    // The placeholder runs; the stand-in adb is polled every 2 s, so no phone
    // is listed yet. The figure counts only if that held.
    std::this_thread::sleep_for(kFreshIdleWait);
    {
        const double rss = rssMiB();
        const lumox::test::EngineHost::State state = host.snapshot();
        bool noPhone = true;
        for (int i = 0; i < count; ++i) noPhone = noPhone && state.currentPhone.count(i) == 0;
        figures.freshIdleRss = noPhone ? rss : 0.0;
    }
    // Which phone feeds instance i, and the clock reading its stamps count
    // from; looked up (without waiting) once the instance lists its phone.
    std::vector<std::optional<std::size_t>> phoneOf(static_cast<std::size_t>(count));
    std::vector<std::optional<double>> origin(static_cast<std::size_t>(count));
    auto originOf = [&](int i) -> std::optional<double> {
        if (origin[std::size_t(i)]) return origin[std::size_t(i)];
        const lumox::test::EngineHost::State state = host.snapshot();
        for (std::size_t k = 0; k < phones.size(); ++k) {
            if (!lumox::test::currentIs(i, std::to_string(k + 1))(state)) continue;
            if (const auto line = phones[k]->waitForLine("stamp-origin", 0ms)) {
                origin[std::size_t(i)] = std::strtod(line->c_str() + std::strlen("stamp-origin "), nullptr);
                phoneOf[std::size_t(i)] = k;
            }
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

    // The first frame each instance has from its phone. In device-call mode
    // frames carry no stamp: the first one after the first packet the engine
    // echoed to the phone counts (arrivals are kept until that echo shows).
    figures.firstFrameMs.assign(std::size_t(count), -1.0);
    std::vector<std::vector<double>> early(static_cast<std::size_t>(count));
    const auto firstDeadline = Clock::now() + kFirstFrameTimeout;
    int waiting = count;
    while (waiting > 0) {
        if (Clock::now() > firstDeadline) return failed("not every instance had a frame from its phone");
        const std::string line = vcam.waitFor("frame index=", kFrameWaitMs);
        const double arrived = nowSeconds();
        const int index = frameIndex(line);
        if (index < 0 || index >= count || figures.firstFrameMs[std::size_t(index)] >= 0.0) continue;
        const std::size_t at = std::size_t(index);
        if (!c.deviceCalls) {
            if (!latencyOf(line, index, arrived)) continue;
            figures.firstFrameMs[at] = (arrived - opened[at]) * 1000.0;
            --waiting;
            continue;
        }
        if (early[at].size() < kMostFrames) early[at].push_back(arrived);
        if (!originOf(index)) continue;
        const std::vector<double> stamps = echoedStamps(*phones[*phoneOf[at]]);
        if (stamps.empty()) continue;
        const double firstSent = *origin[at] + stamps.front();
        const auto first = std::find_if(early[at].begin(), early[at].end(), [&](double t) { return t > firstSent; });
        if (first == early[at].end()) continue;
        figures.firstFrameMs[at] = (*first - opened[at]) * 1000.0;
        --waiting;
    }

    // Streaming: every frame line is taken as it arrives; in section mode its
    // slot stamp is the phone's packet stamp, put on this clock through the
    // origin. The arrivals are matched to the echoed stamps afterwards, when
    // every echo of the window has come in.
    vcam.skipSeen();
    std::vector<std::pair<int, double>> arrivals;
    CpuWindow streaming;
    const auto streamEnd = Clock::now() + kStreamingWindow;
    std::size_t frames = 0;
    while (Clock::now() < streamEnd) {
        const std::string line = vcam.waitFor("frame index=", kFrameWaitMs);
        if (line.empty()) return failed("frames stopped while streaming");
        const double arrived = nowSeconds();
        const int index = frameIndex(line);
        if (index < 0 || index >= count) continue;
        if (!c.deviceCalls)
            if (const std::optional<double> latency = latencyOf(line, index, arrived))
                figures.latencyMs.push_back(*latency);
        if (arrivals.size() < kMostFrames) arrivals.emplace_back(index, arrived);
        ++frames;
    }
    figures.streaming = {streaming.percent(), rssMiB()};
    figures.fps = double(frames) / std::chrono::duration<double>(kStreamingWindow).count() / count;
    std::this_thread::sleep_for(100ms);  // the last echoes of the window
    std::vector<std::vector<double>> stamps(phones.size());
    for (std::size_t k = 0; k < phones.size(); ++k) stamps[k] = echoedStamps(*phones[k]);
    for (const auto& [index, arrived] : arrivals) {
        if (!originOf(index)) continue;
        const std::size_t at = std::size_t(index);
        if (const auto latency = matchedLatency(stamps[*phoneOf[at]], arrived - *origin[at]))
            figures.matchedMs.push_back(*latency);
    }
    if (c.deviceCalls) figures.latencyMs = figures.matchedMs;
    if (const auto line = phones.front()->waitForLine("encoding", 0ms)) figures.phoneEncoding = *line;

    // Idle with the camera open: the phones go away, the engine looks for them.
    for (auto& phone : phones) phone->sendCommand("quit");
    for (auto& phone : phones) phone->waitExit(5s);
    for (int i = 0; i < count; ++i)
        host.waitUntil([i](const auto& s) { return s.lastState(i) != kStreamingState; }, 10s);
    // The placeholder's first round converts each of its pictures once; the
    // window measures the rounds after it, as an instance left open runs.
    std::this_thread::sleep_for(kPlaceholderFirstRound);
    {
        CpuWindow idle;
        std::this_thread::sleep_for(kIdleWindow);
        figures.idleOpen = {idle.percent(), rssMiB()};
    }

    // Idle with the camera closed by the application.
    for (int i = 0; i < count; ++i) {
        vcam.command("close " + std::to_string(i));
        vcam.waitFor("ok close", kFrameWaitMs);
    }
    {
        CpuWindow idle;
        std::this_thread::sleep_for(kIdleWindow);
        figures.idleClosed = {idle.percent(), rssMiB()};
    }
    for (int i = 0; i < count; ++i) host.uninitialize(i);
    return figures;
}

void print(const Case& c, const Figures& f) {
    const double n = c.instances;
    std::printf("end_to_end: %s (H.264)\n", title(c).c_str());
    if (!f.phoneEncoding.empty()) std::printf("  phone 1: %s\n", f.phoneEncoding.c_str());
    std::printf("  %-46s %10.1f %10.1f\n", "EOpen to first frame (ms), min / max",
                *std::min_element(f.firstFrameMs.begin(), f.firstFrameMs.end()),
                *std::max_element(f.firstFrameMs.begin(), f.firstFrameMs.end()));
    std::printf("  %-46s %10.1f\n", "frames per second per instance", f.fps);
    if (c.deviceCalls)
        std::printf("  %-46s %10s %10s\n", "latency send -> slot p50 / p99 (ms)", "-", "-");
    else
        std::printf("  %-46s %10.2f %10.2f\n", "latency send -> slot p50 / p99 (ms)", percentile(f.latencyMs, 0.50),
                    percentile(f.latencyMs, 0.99));
    std::printf("  %-46s %10.2f %10.2f\n", "latency, newest packet sent, p50 / p99 (ms)",
                percentile(f.matchedMs, 0.50), percentile(f.matchedMs, 0.99));
    std::printf("  %-46s %10.1f\n", "VmRSS after dlopen, before EInitialize (MiB)", f.baselineRss);
    std::printf("  %-46s %10s %10s %10s %10s\n", "phase", "CPU %", "CPU %/inst", "VmRSS MiB", "MiB/inst");
    auto row = [&](const char* name, const Phase& p) {
        std::printf("  %-46s %10.1f %10.1f %10.1f %10.2f\n", name, p.cpu, p.cpu / n, p.rss,
                    (p.rss - f.baselineRss) / n);
    };
    if (f.freshIdleRss > 0.0)
        std::printf("  %-46s %10s %10s %10.1f %10.2f\n", "open, camera open, before any phone", "", "",
                    f.freshIdleRss, (f.freshIdleRss - f.baselineRss) / n);
    else
        std::printf("  %-46s %10s\n", "open, camera open, before any phone", "(a phone came first)");
    row("streaming", f.streaming);
    row("idle, camera open, no phone", f.idleOpen);
    row("idle, camera closed, no phone", f.idleClosed);
    std::fflush(stdout);
}

// Runs one case in a child process: the engine's state is process-wide, so
// each case gets a fresh process (forked before any thread). The child sends
// its latency histogram back through a pipe; nullopt when the case failed.
std::optional<lumox::bench::LatencyHistogram> runInChild(const Case& c) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(fds[0]);
        const std::optional<Figures> figures = run(c);
        bool sent = false;
        if (figures) {
            print(c, *figures);
            lumox::bench::LatencyHistogram histogram;
            for (double ms : figures->latencyMs) histogram.add(ms);
            sent = write(fds[1], &histogram, sizeof histogram) == ssize_t(sizeof histogram);
        }
        std::_Exit(sent ? 0 : 1);
    }
    close(fds[1]);
    lumox::bench::LatencyHistogram histogram;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&histogram);
    while (got < sizeof histogram) {
        const ssize_t n = read(fds[0], bytes + got, sizeof histogram - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof histogram) return std::nullopt;
    return histogram;
}

// bench-latency.png in the binary's directory (the working directory when
// that cannot be read).
std::string defaultChartPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return kChartFile;
    const std::string exe(path, std::size_t(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? kChartFile : exe.substr(0, slash + 1) + kChartFile;
}

}  // namespace

int main(int argc, char** argv) {
    // --histogram PATH; other arguments (./lumox bench passes Google
    // Benchmark's) are ignored.
    std::string chartPath = defaultChartPath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--histogram") != 0) continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "end_to_end: --histogram needs a path\n");
            return 2;
        }
        chartPath = argv[++i];
    }
    if (!lumox::bench::onlyLoopback()) {
        std::string why;
        if (!lumox::test::enterPrivateNetworkNamespace(why)) {
            std::fprintf(stderr, "end_to_end: needs a private network namespace: %s\n", why.c_str());
            return 1;
        }
    }
    bool ok = true;
    std::vector<lumox::bench::ChartPanel> panels;
    for (const Case& c : kCases) {
        const std::optional<lumox::bench::LatencyHistogram> histogram = runInChild(c);
        ok = histogram && ok;
        if (histogram) panels.push_back({chartTitle(c), *histogram});
    }
    if (!panels.empty()) {
        if (lumox::bench::writeLatencyChart(chartPath, panels)) {
            std::printf("end_to_end: latency histograms in %s\n", chartPath.c_str());
        } else {
            std::fprintf(stderr, "end_to_end: cannot write %s\n", chartPath.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
