#include "pipewire_camera.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "console.h"
#include "instance.h"
#include "contract/device_contract.h"
#include "frame_rules.h"
#include "pipewire_connection.h"
#include "pipewire_headers.h"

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

// The luma plane's for I420.
std::int32_t strideOf(std::int32_t format, std::int32_t width) { return std::int32_t(rowSize(format, width)); }

bool sameSizes(const std::vector<OfferedSize>& a, const std::vector<OfferedSize>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps) return false;
    return true;
}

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

    std::vector<OfferedSize> offered;
    // The negotiated format; width 0 before one is agreed.
    Application format;
    bool open = false;

    State(Instance& owner, int number) : instance(owner), index(number) {}

    ~State() {
        if (connection) connection->stop();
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

    void setTimer(spa_source* timer, std::int64_t intervalNs) {
        timespec value{}, interval{};
        if (intervalNs > 0) {
            value.tv_sec = interval.tv_sec = time_t(intervalNs / kNsPerSecond);
            value.tv_nsec = interval.tv_nsec = long(intervalNs % kNsPerSecond);
        }
        pw_loop_update_timer(connection->loop(), timer, &value, &interval, false);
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
        const std::uint64_t bytes = frameSize(format.format, format.width, format.height);
        std::vector<std::uint8_t> storage(1024);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, kBuffersMin, kBuffersMax), SPA_PARAM_BUFFERS_blocks,
            SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(std::int32_t(bytes)), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(strideOf(format.format, format.width)), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemPtr)));
        if (buffers) pw_stream_update_params(stream, &buffers, 1);
    }

    void onState(pw_stream_state state, const char* error) {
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
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) return;
        spa_buffer* spa = buffer->buffer;
        spa_data& data = spa->datas[0];
        std::size_t bytes = 0;
        if (spa->n_datas >= 1 && data.data)
            bytes = instance.copyNewestFrame(static_cast<std::uint8_t*>(data.data), data.maxsize, format.width,
                                             format.height, format.format);
        data.chunk->offset = 0;
        data.chunk->size = std::uint32_t(bytes);
        data.chunk->stride = strideOf(format.format, format.width);
        data.chunk->flags = bytes ? SPA_CHUNK_FLAG_NONE : SPA_CHUNK_FLAG_CORRUPTED;
        pw_stream_queue_buffer(stream, buffer);
    }

    void onOfferCheck() {
        std::vector<OfferedSize> sizes = wantedSizes();
        if (sameSizes(sizes, offered)) return;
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
    if (id == SPA_PARAM_Format) static_cast<PipeWireCamera::State*>(data)->onFormat(param);
}

void onProcess(void* data) { static_cast<PipeWireCamera::State*>(data)->onProcess(); }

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

const pw_stream_events kStreamEvents = makeEvents();

}  // namespace

PipeWireCamera::PipeWireCamera(std::unique_ptr<State> state) : state_(std::move(state)) {}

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
        std::vector<std::uint8_t> storage(kParamBufferBytes);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
        std::vector<const spa_pod*> params = state->buildOffer(builder);
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params.data(),
                              std::uint32_t(params.size())) < 0) {
            error = "connect";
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
