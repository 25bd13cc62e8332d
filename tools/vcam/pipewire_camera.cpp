#include "pipewire_camera.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console.h"
#include "instance.h"
#include "contract/device_contract.h"
#include "frame_rules.h"
#include "pipewire_connection.h"
#include "pipewire_headers.h"
#include "pipewire_link_watch.h"

namespace lumox::vcam {
namespace {

// The engine's output formats and the raw video formats they are, byte for
// byte (RGB24 is blue, green, red; ARGB32 alpha, red, green, blue).
struct FormatPair {
    vdev::FrameFormat engine;
    spa_video_format spa;
};
constexpr FormatPair kFormats[] = {
    {vdev::FrameFormat::kYuy2, SPA_VIDEO_FORMAT_YUY2},
    {vdev::FrameFormat::kI420, SPA_VIDEO_FORMAT_I420},
    {vdev::FrameFormat::kRgb24, SPA_VIDEO_FORMAT_BGR},
    {vdev::FrameFormat::kArgb32, SPA_VIDEO_FORMAT_ARGB},
};

// Offered until the engine has listed its sizes.
constexpr OfferedSize kDefaultSizes[] = {{1280, 720, 30.0f}, {640, 360, 30.0f}};
constexpr float kDefaultFps = 30.0f;
// How often the engine's list is compared with what is offered.
constexpr std::int64_t kOfferCheckNs = 500'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::size_t kParamBufferBytes = 64 * 1024;
constexpr int kBuffersWanted = 4;
constexpr int kBuffersMin = 2;
constexpr int kBuffersMax = 8;
constexpr std::size_t kBufferParamBytes = 1024;
// Memory the buffers may be: shared memory with a file descriptor, which
// consumers in other processes map (PipeWire's V4L2 layer takes only that),
// or plain memory the session manager or a converter maps for them.
constexpr int kDataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
// The black of each format, for a buffer whose frame could not be copied.
constexpr std::uint8_t kYuvBlackLuma = 16;
constexpr std::uint8_t kYuvBlackChroma = 128;
constexpr std::uint8_t kOpaque = 0xff;

// The luma plane's for I420.
std::int32_t strideOf(std::int32_t format, std::int32_t width) { return std::int32_t(rowSize(format, width)); }

// Order counts: the same sizes in another order are a change and lead to a new offer.
bool sameSizes(const std::vector<OfferedSize>& a, const std::vector<OfferedSize>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps) return false;
    return true;
}

// Fills `out` (a whole frame of the layout) with black: sent instead of an
// empty buffer when the engine's frame changed layout between the check and
// the copy.
void fillBlack(std::uint8_t* out, std::size_t bytes, std::int32_t format, std::int32_t width, std::int32_t height) {
    switch (static_cast<vdev::FrameFormat>(format)) {
    case vdev::FrameFormat::kYuy2:
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            out[i] = kYuvBlackLuma;
            out[i + 1] = kYuvBlackChroma;
        }
        break;
    case vdev::FrameFormat::kI420: {
        const std::size_t luma = std::min(bytes, std::size_t(width) * std::size_t(height));
        std::memset(out, kYuvBlackLuma, luma);
        std::memset(out + luma, kYuvBlackChroma, bytes - luma);
        break;
    }
    case vdev::FrameFormat::kArgb32:
        std::memset(out, 0, bytes);
        for (std::size_t i = 0; i < bytes; i += 4) out[i] = kOpaque;  // alpha, red, green, blue
        break;
    default: std::memset(out, 0, bytes);
    }
}

std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * std::uint64_t(kNsPerSecond) + std::uint64_t(now.tv_nsec);
}

// Turns a rate into the fraction PipeWire expects. A rate within 0.001 of a whole number becomes
// that number over 1; others are given in thousandths, so 29.97 becomes 29970/1000. The negated
// comparison also catches NaN, which falls back to 30 like zero, negative, infinite and over-large
// rates.
spa_fraction rateOf(float fps) {
    if (!(fps > 0.0f) || !std::isfinite(fps) || fps > 1000.0f) fps = kDefaultFps;
    const float whole = std::round(fps);
    if (std::fabs(fps - whole) < 0.001f) return SPA_FRACTION(std::uint32_t(whole), 1);
    return SPA_FRACTION(std::uint32_t(std::lround(fps * 1000.0f)), 1000);
}

}  // namespace

struct PipeWireCamera::State {
    Instance& instance;
    int index;
    std::unique_ptr<PipeWireConnection> connection;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* frameTimer = nullptr;
    spa_source* offerTimer = nullptr;
    std::unique_ptr<PipeWireLinkWatch> links;

    std::vector<OfferedSize> offered;
    // The negotiated format; width 0 before one is agreed.
    Application format;
    bool open = false;
    // The header's sequence number of the next buffer, from 0 for each format.
    std::uint64_t sequence = 0;

    State(Instance& owner, int number) : instance(owner), index(number) {}

    ~State() {
        if (connection) connection->stop();
        links.reset();
        if (stream) pw_stream_destroy(stream);
        connection.reset();  // also frees the timers
        if (open) instance.setApplication({});
    }

    std::vector<OfferedSize> wantedSizes() {
        std::vector<OfferedSize> sizes = instance.offeredSizes();
        if (sizes.empty()) sizes.assign(std::begin(kDefaultSizes), std::end(kDefaultSizes));
        return sizes;
    }

    // One fixed format entry per size and format: consumers pick one.
    std::vector<const spa_pod*> buildOffer(spa_pod_builder& builder) {
        // The returned pointers lead into the builder's storage, which must stay alive until
        // PipeWire has been given them. The two default sizes make 2 x 4 = 8 entries.
        std::vector<const spa_pod*> params;
        for (const OfferedSize& size : offered) {
            for (const FormatPair& pair : kFormats) {
                spa_rectangle rectangle = SPA_RECTANGLE(std::uint32_t(size.width), std::uint32_t(size.height));
                spa_fraction rate = rateOf(size.fps);
                const auto* param = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                    &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                    SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                    SPA_FORMAT_VIDEO_format, SPA_POD_Id(pair.spa), SPA_FORMAT_VIDEO_size,
                    SPA_POD_Rectangle(&rectangle), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
                if (!param) return params;  // the builder is full: offer what fits
                params.push_back(param);
            }
        }
        return params;
    }

    // Arms the timer to fire after intervalNs and then repeatedly at that interval; 0 leaves both
    // times zero, which disarms it. For 30 fps the interval is 0 s and 33,333,333 ns, for 0.5 fps
    // 2 s and 0 ns.
    void setTimer(spa_source* timer, std::int64_t intervalNs) {
        timespec value{}, interval{};
        if (intervalNs > 0) {
            value.tv_sec = interval.tv_sec = time_t(intervalNs / kNsPerSecond);
            value.tv_nsec = interval.tv_nsec = long(intervalNs % kNsPerSecond);
        }
        pw_loop_update_timer(connection->loop(), timer, &value, &interval, false);
    }

    // The buffers of the agreed format: one block of a whole frame, in memory
    // a consumer of another process can map; each with a header (timestamp,
    // sequence) and a crop region (the whole picture).
    void sendBufferParams() {
        const std::int64_t bytes = std::int64_t(frameSize(format.format, format.width, format.height));
        std::vector<std::uint8_t> storage(kBufferParamBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        const spa_pod* params[3] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, kBuffersMin, kBuffersMax), SPA_PARAM_BUFFERS_blocks,
                SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(std::int32_t(bytes)), SPA_PARAM_BUFFERS_stride,
                SPA_POD_Int(strideOf(format.format, format.width)), SPA_PARAM_BUFFERS_dataType,
                SPA_POD_CHOICE_FLAGS_Int(kDataTypes))),
            static_cast<const spa_pod*>(
                spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                           SPA_POD_Int(std::int32_t(sizeof(spa_meta_header))))),
            static_cast<const spa_pod*>(
                spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                                           SPA_POD_Int(std::int32_t(sizeof(spa_meta_region))))),
        };
        if (params[0] && params[1] && params[2]) pw_stream_update_params(stream, params, 3);
    }

    void onFormat(const spa_pod* param) {
        format = {};
        format.width = 0;
        if (!param) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info{};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
            return;
        std::int32_t engineFormat = -1;
        for (const FormatPair& pair : kFormats)
            if (pair.spa == info.format) engineFormat = std::int32_t(pair.engine);
        if (engineFormat < 0 || info.size.width == 0 || info.size.height == 0 ||
            !fitsSlot(engineFormat, std::int32_t(info.size.width), std::int32_t(info.size.height)))
            return;
        format.width = std::int32_t(info.size.width);
        format.height = std::int32_t(info.size.height);
        format.format = engineFormat;
        format.fps = info.framerate.denom && info.framerate.num
                         ? float(info.framerate.num) / float(info.framerate.denom)
                         : kDefaultFps;
        sequence = 0;
        sendBufferParams();
    }

    void onState(pw_stream_state state, const char* error) {
        // Every state other than streaming counts as closed, pause and error included. A change
        // between two closed states, such as connecting to paused, therefore ends at the
        // comparison with open and does not reach the instance.
        const bool streaming = state == PW_STREAM_STATE_STREAMING && format.width > 0;
        if (state == PW_STREAM_STATE_ERROR) say("pipewire-error index=%d %s", index, error ? error : "");
        if (streaming == open) return;
        open = streaming;
        if (open) {
            say("pipewire-open index=%d width=%d height=%d format=%d fps=%.3f", index, format.width, format.height,
                format.format, double(format.fps));
            instance.setApplication(format);
            setTimer(frameTimer, std::int64_t(double(kNsPerSecond) / double(format.fps)));
        } else {
            say("pipewire-close index=%d", index);
            setTimer(frameTimer, 0);
            instance.setApplication({});
        }
    }

    void onProcess() {
        // Consumers get only the engine's frames: none until it writes this layout.
        if (!open || !instance.hasFrameOf(format.width, format.height, format.format)) return;
        // The newest frame only: while the consumer has not taken the last
        // one, this tick sends nothing rather than queue a stale picture.
        pw_time time{};
        if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.queued_buffers > 0) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        const std::size_t bytes = std::size_t(frameSize(format.format, format.width, format.height));
        if (spa->n_datas < 1 || !spa->datas[0].data || spa->datas[0].maxsize < bytes) {
            // Not a buffer of the agreed layout: it goes back marked as such.
            if (spa->n_datas >= 1 && spa->datas[0].chunk) {
                spa->datas[0].chunk->size = 0;
                spa->datas[0].chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
            }
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        spa_data& data = spa->datas[0];
        auto* out = static_cast<std::uint8_t*>(data.data);
        if (instance.copyNewestFrame(out, data.maxsize, format.width, format.height, format.format) != bytes)
            fillBlack(out, bytes, format.format, format.width, format.height);
        data.chunk->offset = 0;
        data.chunk->size = std::uint32_t(bytes);
        data.chunk->stride = strideOf(format.format, format.width);
        data.chunk->flags = SPA_CHUNK_FLAG_NONE;
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->flags = 0;
            header->offset = 0;
            header->pts = std::int64_t(monotonicNs());
            header->dts_offset = 0;
            header->seq = sequence;
        }
        if (auto* crop = static_cast<spa_meta_region*>(
                spa_buffer_find_meta_data(spa, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
            crop->region.position = SPA_POINT(0, 0);
            crop->region.size = SPA_RECTANGLE(std::uint32_t(format.width), std::uint32_t(format.height));
        }
        ++sequence;
        pw_stream_queue_buffer(stream, buffer);
    }

    // Connects the stream as a driving source offering every size and format.
    bool connectStream() {
        std::vector<std::uint8_t> storage(kParamBufferBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        std::vector<const spa_pod*> params = buildOffer(builder);
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
        return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params.data(),
                                 std::uint32_t(params.size())) >= 0;
    }

    // The last consumer's link is gone. The buffers it still held never
    // come back to the stream (PipeWire keeps the port's buffers for the
    // next link), so after a consumer or two the node would have none left
    // to send: the stream connects afresh, with new buffers, for the next.
    void onConsumersGone() {
        say("pipewire-reset index=%d", index);
        pw_stream_disconnect(stream);
        if (open) onState(PW_STREAM_STATE_UNCONNECTED, nullptr);
        format = {};
        format.width = 0;
        if (!connectStream()) say("pipewire-error index=%d reconnect", index);
    }

    void onOfferCheck() {
        std::vector<OfferedSize> sizes = wantedSizes();
        if (sameSizes(sizes, offered)) return;
        // Stored before building, since buildOffer() reads offered, and kept as the list the next
        // check compares with.
        offered = std::move(sizes);
        std::vector<std::uint8_t> storage(kParamBufferBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        std::vector<const spa_pod*> params = buildOffer(builder);
        pw_stream_update_params(stream, params.data(), std::uint32_t(params.size()));
        say("pipewire-offer index=%d sizes=%zu", index, offered.size());
    }
};

namespace {

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireCamera::State*>(data)->onState(state, error);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    // Other parameters are reported through the same callback and are ignored.
    if (id == SPA_PARAM_Format) static_cast<PipeWireCamera::State*>(data)->onFormat(param);
}

void onProcess(void* data) { static_cast<PipeWireCamera::State*>(data)->onProcess(); }

// The stream is the driver of its graph, so nothing asks for frames by itself: this tick starts a
// cycle, which leads to onProcess().
void onFrameTick(void* data, std::uint64_t) {
    auto* state = static_cast<PipeWireCamera::State*>(data);
    if (state->open) pw_stream_trigger_process(state->stream);
}

void onOfferTick(void* data, std::uint64_t) { static_cast<PipeWireCamera::State*>(data)->onOfferCheck(); }

pw_stream_events makeEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}

// The listener keeps a pointer to this table, so it has to outlive every stream. Events left null
// are not delivered.
const pw_stream_events kStreamEvents = makeEvents();

}  // namespace

PipeWireCamera::PipeWireCamera(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here, after the definition of State, because destroying the unique_ptr needs the
// complete type.
PipeWireCamera::~PipeWireCamera() = default;

std::unique_ptr<PipeWireCamera> PipeWireCamera::start(Instance& instance, int index, std::string& error) {
    auto state = std::make_unique<State>(instance, index);
    const std::string name = "lumox_camera_" + std::to_string(index);
    state->connection = PipeWireConnection::connect(name, error);
    if (!state->connection) return nullptr;
    {
        PipeWireConnection::LoopLock lock(state->connection->threadLoop());
        pw_loop* loop = state->connection->loop();
        const std::string description = "Lumox camera " + std::to_string(index);
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                                 PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                 description.c_str(), PW_KEY_NODE_PAUSE_ON_IDLE, "true", nullptr);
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
        state->frameTimer = pw_loop_add_timer(loop, onFrameTick, state.get());
        state->offerTimer = pw_loop_add_timer(loop, onOfferTick, state.get());
        if (!state->frameTimer || !state->offerTimer) {
            error = "timer";
            return nullptr;
        }
        state->offered = state->wantedSizes();
        if (!state->connectStream()) {
            error = "connect";
            return nullptr;
        }
        State* raw = state.get();
        state->links = PipeWireLinkWatch::start(
            state->connection->core(), [raw] { return pw_stream_get_node_id(raw->stream); },
            [raw] { raw->onConsumersGone(); });
        if (!state->links) {
            error = "registry";
            return nullptr;
        }
        state->setTimer(state->offerTimer, kOfferCheckNs);
    }
    if (!state->connection->start()) {
        error = "thread-loop-start";
        return nullptr;
    }
    say("pipewire index=%d node=%s sizes=%zu", index, name.c_str(), state->offered.size());
    return std::unique_ptr<PipeWireCamera>(new PipeWireCamera(std::move(state)));
}

}  // namespace lumox::vcam
