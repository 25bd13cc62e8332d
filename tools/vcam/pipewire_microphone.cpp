#include "pipewire_microphone.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio_ring.h"
#include "console.h"
#include "pipewire_connection.h"
#include "pipewire_headers.h"

namespace lumox::vcam {
namespace {

constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kChannels = 1;
constexpr std::uint32_t kSampleBytes = 2;
// The graph period asked for: 10 ms. The ring's bound (60 ms) comes on top.
constexpr const char* kNodeLatency = "480/48000";
// The dummy driver's group in the daemon's stock configuration.
constexpr const char* kDummyDriverGroup = "pipewire.dummy";
constexpr std::size_t kParamBufferBytes = 1024;
// Sound held back before the node starts playing, and again after it ran
// dry: the engine writes in bursts (a decoded packet at a time), so a node
// that played each sample as soon as it came would run dry, and pad a gap of
// silence, whenever a burst came a little late. 30 ms covers a packet and
// its jitter and stays below the ring's 60 ms bound, beyond which the ring
// drops the oldest sound.
constexpr std::size_t kPrimeSamples = kSampleRate * 30 / 1000;
// How often the underrun count is looked at and, when it changed, printed.
constexpr std::int64_t kReportNs = 2'000'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kSamplesPerMs = kSampleRate / 1000;

}  // namespace

struct PipeWireMicrophone::State {
    AudioRing& ring;
    int index;
    std::unique_ptr<PipeWireConnection> connection;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* reportTimer = nullptr;
    // The data thread's alone.
    bool primed = false;
    std::uint64_t sequence = 0;
    // Cycles that found too little sound; written on the data thread.
    std::atomic<std::uint64_t> underruns{0};
    std::uint64_t reportedUnderruns = 0;  // the loop thread's

    State(AudioRing& source, int number) : ring(source), index(number) {}

    ~State() {
        // Order matters: with the loop thread ended, the stream can be destroyed without the lock,
        // and it must go before the connection because it was created on that connection's core.
        if (connection) connection->stop();
        if (stream) pw_stream_destroy(stream);  // ends the data thread's callbacks
        connection.reset();
    }

    // The data thread: no lock, no allocation, nothing that can block.
    void onProcess() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas < 1 || !spa->datas[0].data || spa->datas[0].maxsize < kSampleBytes) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        spa_data& data = spa->datas[0];
        std::uint64_t samples = data.maxsize / kSampleBytes;
        if (buffer->requested > 0 && buffer->requested < samples) samples = buffer->requested;
        auto* out = static_cast<std::int16_t*>(data.data);
        play(out, std::size_t(samples));
        data.chunk->offset = 0;
        data.chunk->stride = std::int32_t(kSampleBytes * kChannels);
        data.chunk->size = std::uint32_t(samples * kSampleBytes);
        // The header gives consumers that time-stamp by it (GStreamer's
        // pipewiresrc) the graph's time of this cycle and a running count.
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            pw_time time{};
            header->flags = 0;
            header->offset = 0;
            header->pts = pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.now > 0
                              ? time.now
                              : std::int64_t(monotonicNs());
            header->dts_offset = 0;
            header->seq = sequence++;
        }
        pw_stream_queue_buffer(stream, buffer);
    }

    // Fills `out` from the ring: silence until it holds kPrimeSamples, then
    // the sound; a cycle that finds too little is an underrun (its missing
    // part is silence) and the node waits to be primed again.
    void play(std::int16_t* out, std::size_t count) {
        if (!primed && ring.fill() < kPrimeSamples) {
            std::fill(out, out + count, std::int16_t(0));
            return;
        }
        primed = true;
        if (ring.read(out, count) < count) {
            underruns.fetch_add(1, std::memory_order_relaxed);
            primed = false;
        }
    }

    static std::uint64_t monotonicNs() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::uint64_t(now.tv_sec) * std::uint64_t(kNsPerSecond) + std::uint64_t(now.tv_nsec);
    }

    // The loop thread: the header meta on every buffer of the agreed format.
    void onFormat(const spa_pod* param) {
        if (!param) return;
        std::vector<std::uint8_t> storage(kParamBufferBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(std::int32_t(sizeof(spa_meta_header)))))};
        if (params[0]) pw_stream_update_params(stream, params, 1);
    }

    // The loop thread, every kReportNs: one line when the count changed.
    void report() {
        const std::uint64_t count = underruns.load(std::memory_order_relaxed);
        if (count == reportedUnderruns) return;
        reportedUnderruns = count;
        say("pipewire-microphone-underruns index=%d count=%llu padded_ms=%llu dropped_ms=%llu", index,
            static_cast<unsigned long long>(count), static_cast<unsigned long long>(ring.padded() / kSamplesPerMs),
            static_cast<unsigned long long>(ring.dropped() / kSamplesPerMs));
    }

    void onState(pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR) say("pipewire-error index=%d microphone %s", index, error ? error : "");
        if (state == PW_STREAM_STATE_STREAMING) say("pipewire-microphone-open index=%d", index);
        if (state == PW_STREAM_STATE_PAUSED) {
            say("pipewire-microphone-idle index=%d", index);
            report();
        }
    }
};

namespace {

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireMicrophone::State*>(data)->onState(state, error);
}

void onProcess(void* data) { static_cast<PipeWireMicrophone::State*>(data)->onProcess(); }

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<PipeWireMicrophone::State*>(data)->onFormat(param);
}

void onReportTick(void* data, std::uint64_t) { static_cast<PipeWireMicrophone::State*>(data)->report(); }

pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
    events.param_changed = onParamChanged;
    return events;
}

// The stream keeps a pointer to this table instead of a copy, so it has static lifetime. Callbacks
// that makeEvents() leaves unset stay null and are not called.
const pw_stream_events kStreamEvents = makeEvents();

}  // namespace

PipeWireMicrophone::PipeWireMicrophone(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireMicrophone::~PipeWireMicrophone() = default;

std::unique_ptr<PipeWireMicrophone> PipeWireMicrophone::start(AudioRing& ring, int index, std::string& error) {
    auto state = std::make_unique<State>(ring, index);
    const std::string name = "lumox_microphone_" + std::to_string(index);
    state->connection = PipeWireConnection::connect(name, error);
    if (!state->connection) return nullptr;
    {
        PipeWireConnection::LoopLock lock(state->connection->threadLoop());
        const std::string description = "Lumox microphone " + std::to_string(index);
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                              "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, name.c_str(),
                              PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_GROUP, kDummyDriverGroup,
                              PW_KEY_NODE_LATENCY, kNodeLatency, PW_KEY_NODE_PAUSE_ON_IDLE, "true", nullptr);
        if (!props) {
            error = "properties";
            return nullptr;
        }
        state->stream = pw_stream_new(state->connection->core(), name.c_str(), props);  // takes props
        if (!state->stream) {
            error = "stream";
            return nullptr;
        }
        pw_stream_add_listener(state->stream, &state->streamListener, &kStreamEvents, state.get());
        std::vector<std::uint8_t> storage(kParamBufferBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_S16;
        info.rate = kSampleRate;
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        if (!params[0]) {
            error = "format";
            return nullptr;
        }
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            error = "connect";
            return nullptr;
        }
        state->reportTimer = pw_loop_add_timer(state->connection->loop(), onReportTick, state.get());
        if (!state->reportTimer) {
            error = "timer";
            return nullptr;
        }
        timespec interval{time_t(kReportNs / kNsPerSecond), long(kReportNs % kNsPerSecond)};
        pw_loop_update_timer(state->connection->loop(), state->reportTimer, &interval, &interval, false);
    }
    if (!state->connection->start()) {
        error = "thread-loop-start";
        return nullptr;
    }
    say("pipewire index=%d node=%s rate=%u", index, name.c_str(), kSampleRate);
    return std::unique_ptr<PipeWireMicrophone>(new PipeWireMicrophone(std::move(state)));
}

}  // namespace lumox::vcam
