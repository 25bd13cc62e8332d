/*
 * Decodes Opus packets one at a time into a fixed PCM buffer that the next call overwrites. The
 * decoder carries state between packets, so they must be decoded in stream order.
 */
#include "media/opus_audio_decoder.h"

#include <opus/opus.h>

#include <climits>

#include "diagnostics/failure_record.h"

namespace lumox {
namespace {}  // namespace

OpusAudioDecoder::OpusAudioDecoder() {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kSampleRate, kChannels, &error);
    if (error != OPUS_OK && decoder_) {
        opus_decoder_destroy(decoder_);
        decoder_ = nullptr;
    }
    if (!decoder_) RecordFailure(failure::kOpusDecoderNotMade);
}

OpusAudioDecoder::~OpusAudioDecoder() {
    if (decoder_) opus_decoder_destroy(decoder_);
}

int OpusAudioDecoder::decode(const std::uint8_t* packet, std::size_t length) {
    if (!decoder_) return OPUS_INVALID_STATE;
    // Checked before the cast below, which would otherwise wrap a larger length to a wrong value.
    if (length > std::size_t(INT_MAX)) return OPUS_INVALID_PACKET;
    return opus_decode(decoder_, length ? packet : nullptr, opus_int32(length), pcm_.data(), kBufferSamples, 0);
}

}  // namespace lumox
