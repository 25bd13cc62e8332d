#pragma once

// H.264 streams as the benchmarks feed them, encoded with libavcodec at start-up:
// - "phone": as a phone's hardware encoder sends, one slice a picture, CABAC
//   (libx264 main profile, veryfast, no B-frames, one encoder thread), about
//   10 Mbit/s at 1080p30 (scaled by the picture area at other sizes), a
//   keyframe a second;
// - "lumox-phone": lumox-phone's own encoder (tools/phone/video_encoder.cpp:
//   libx264 ultrafast, zerolatency, two threads and so two slices, CAVLC).
// The picture is lumox-phone's test pattern with a camera's grain over it (a
// fixed pseudo-random pattern shifted every picture), so that the encoder
// spends the bit rate a camera picture would take.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_pattern.h"
#include "video_encoder.h"

namespace lumox::bench {

using StreamBytes = std::vector<std::uint8_t>;

enum class PhoneEncoder { kPhone, kLumoxPhone };

struct PhoneStream {
    std::vector<StreamBytes> units;  // one access unit a picture, in order
    double megabitsPerSecond = 0.0;  // at 30 pictures a second
};

namespace detail {

constexpr double kFramesPerSecond = 30.0;
constexpr double kPhoneBitsPerPixelSecond = 10e6 / (1920.0 * 1080.0);  // 10 Mbit/s at 1080p
constexpr int kGrainPeriod = 4093;                                     // a prime: the grain never lines up with rows
constexpr int kGrainAmplitude = 6;                                     // +-6 of 219 luma steps

// Adds the grain to the luma plane of picture `number`.
inline void addGrain(AVFrame& frame, std::int64_t number) {
    static const std::vector<std::int8_t> grain = [] {
        std::vector<std::int8_t> values(kGrainPeriod);
        std::uint32_t state = 0x2545f491u;
        for (std::int8_t& value : values) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            value = std::int8_t(int(state % (2 * kGrainAmplitude + 1)) - kGrainAmplitude);
        }
        return values;
    }();
    int phase = int((number * 1237) % kGrainPeriod);
    for (int y = 0; y < frame.height; ++y) {
        std::uint8_t* row = frame.data[0] + std::ptrdiff_t(y) * frame.linesize[0];
        for (int x = 0; x < frame.width; ++x) {
            const int value = row[x] + grain[std::size_t(phase)];
            row[x] = std::uint8_t(value < 16 ? 16 : value > 235 ? 235 : value);
            if (++phase == kGrainPeriod) phase = 0;
        }
    }
}

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The phone-like encoder: empty units when libx264 is not there.
inline std::vector<StreamBytes> encodePhoneLike(int width, int height, int frames) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return {};
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) return {};
    AVCodecContext* c = context.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = AVRational{30, 1};
    c->time_base = AVRational{1, 30};
    c->gop_size = 30;
    c->max_b_frames = 0;
    c->thread_count = 1;  // one slice a picture
    const auto bitRate = std::int64_t(kPhoneBitsPerPixelSecond * width * height);
    c->bit_rate = bitRate;
    c->rc_max_rate = bitRate;
    c->rc_buffer_size = int(bitRate);  // one second
    c->profile = FF_PROFILE_H264_MAIN;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:slices=1:cabac=1:scenecut=0", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return {};
    frame->format = c->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return {};

    std::vector<StreamBytes> units;
    for (int number = 0; number < frames; ++number) {
        if (av_frame_make_writable(frame.get()) < 0) return {};
        phone::drawTestPattern(phone::Planes{frame->data[0], frame->data[1], frame->data[2], frame->linesize[0],
                                             frame->linesize[1], frame->linesize[2], width, height},
                               number);
        addGrain(*frame, number);
        frame->pts = number;
        if (avcodec_send_frame(c, frame.get()) < 0) return {};
        while (avcodec_receive_packet(c, packet.get()) == 0) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    return units;
}

inline std::vector<StreamBytes> encodeLumoxPhone(int width, int height, int frames) {
    std::string error;
    auto encoder =
        phone::VideoEncoder::create(phone::VideoCodec::kH264, width, height, kFramesPerSecond, 1.0, error);
    if (!encoder) return {};
    std::vector<StreamBytes> units;
    for (int number = 0; number < frames; ++number)
        if (!encoder->encode(number, number == 0, units)) return {};
    return units;
}

}  // namespace detail

// `frames` pictures of width x height from `encoder`; units empty when it
// could not be made.
inline PhoneStream encodePhoneStream(PhoneEncoder encoder, int width, int height, int frames) {
    PhoneStream stream;
    stream.units = encoder == PhoneEncoder::kPhone ? detail::encodePhoneLike(width, height, frames)
                                                   : detail::encodeLumoxPhone(width, height, frames);
    if (stream.units.size() != std::size_t(frames)) {
        stream.units.clear();
        return stream;
    }
    std::size_t bytes = 0;
    for (const StreamBytes& unit : stream.units) bytes += unit.size();
    stream.megabitsPerSecond = double(bytes) * 8.0 * detail::kFramesPerSecond / frames / 1e6;
    return stream;
}

}  // namespace lumox::bench
