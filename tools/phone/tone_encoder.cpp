/*
 * Synthesises a sine wave and compresses it one Opus packet at a time. create sets up the codec
 * and the frequency; each next call then carries on from the phase and codec state the previous
 * one left.
 */
#include "tone_encoder.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <opus.h>

namespace lumox::phone {

std::unique_ptr<ToneEncoder> ToneEncoder::create(double frequency, std::string& error) {
    std::unique_ptr<ToneEncoder> self(new ToneEncoder);
    int rc = OPUS_OK;
    self->encoder_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &rc);
    if (!self->encoder_ || rc != OPUS_OK) {
        error = std::string("opus encoder: ") + opus_strerror(rc);
        return nullptr;
    }
    opus_encoder_ctl(self->encoder_, OPUS_SET_BITRATE(32000));
    self->frequency_ = frequency;
    return self;
}

ToneEncoder::~ToneEncoder() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

Bytes ToneEncoder::next() {
    std::int16_t pcm[kFrameSamples];
    const double step = 2 * std::numbers::pi * frequency_ / kSampleRate;
    for (std::int16_t& sample : pcm) {
        sample = std::int16_t(std::lround(10000 * std::sin(phase_)));
        // Carrying the phase over lets consecutive packets join without a jump. Wrapping it at a
        // full turn keeps the value small, so precision does not fade on long runs.
        phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
    }
    Bytes packet(1500);
    opus_int32 n = opus_encode(encoder_, pcm, kFrameSamples, packet.data(), opus_int32(packet.size()));
    if (n <= 0) return {};
    packet.resize(std::size_t(n));
    return packet;
}

}  // namespace lumox::phone
