/*
 * Feeds samples from an AudioRing into a PipeWire output stream that other programs see as a
 * microphone. start() connects, builds the stream under the loop lock, and starts the loop thread
 * last. From then on two threads use the same State: the loop thread reports state changes, while
 * the data thread fills buffers from the ring. Any failure along the way returns null with a short
 * word in `error`, and State's destructor undoes what was built.
 */
#include "pipewire_microphone.h"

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
// Scratch space for the one format pod that start() builds.
constexpr std::size_t kParamBufferBytes = 1024;

}  // namespace

struct PipeWireMicrophone::State {
    AudioRing& ring;
    int index;
    std::unique_ptr<PipeWireConnection> connection;
    pw_stream* stream = nullptr;
    // Linked into the stream's listener list by address, so State must stay where it is on the
    // heap; start() moves just the pointer to it.
    spa_hook streamListener{};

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
        // Null when the stream has no free buffer; this cycle is then skipped.
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas < 1 || !spa->datas[0].data) {
            // A dequeued buffer must go back even when it has no memory to fill, or the stream
            // would run out of them.
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        spa_data& data = spa->datas[0];
        // Capacity in samples, lowered to what the graph asks for; 0 in `requested` means no
        // suggestion. With maxsize 8192 and requested 480, samples drops from 4096 to 480 and the
        // chunk size becomes 960 bytes. In mono a frame is one sample, so the two counts compare
        // directly.
        std::uint64_t samples = data.maxsize / kSampleBytes;
        if (buffer->requested > 0 && buffer->requested < samples) samples = buffer->requested;
        ring.read(static_cast<std::int16_t*>(data.data), std::size_t(samples));
        data.chunk->offset = 0;
        data.chunk->stride = std::int32_t(kSampleBytes * kChannels);
        data.chunk->size = std::uint32_t(samples * kSampleBytes);
        pw_stream_queue_buffer(stream, buffer);
    }

    void onState(pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR) say("pipewire-error index=%d microphone %s", index, error ? error : "");
        if (state == PW_STREAM_STATE_STREAMING) say("pipewire-microphone-open index=%d", index);
        if (state == PW_STREAM_STATE_PAUSED) say("pipewire-microphone-idle index=%d", index);
    }
};

namespace {

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireMicrophone::State*>(data)->onState(state, error);
}

void onProcess(void* data) { static_cast<PipeWireMicrophone::State*>(data)->onProcess(); }

pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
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
        // The pod is built inside `storage`, so `params` points into it and it must live until
        // pw_stream_connect() has returned.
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
        // MAP_BUFFERS makes `datas[0].data` a usable pointer in onProcess(); RT_PROCESS has that
        // callback run on the data thread instead of the loop thread. The direction is output
        // because a source node produces data.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            error = "connect";
            return nullptr;
        }
    }
    // Started after the lock's scope has closed and the listener is in place, so no state change
    // is missed.
    if (!state->connection->start()) {
        error = "thread-loop-start";
        return nullptr;
    }
    say("pipewire index=%d node=%s rate=%u", index, name.c_str(), kSampleRate);
    return std::unique_ptr<PipeWireMicrophone>(new PipeWireMicrophone(std::move(state)));
}

}  // namespace lumox::vcam
