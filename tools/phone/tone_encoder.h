#pragma once

// A sine tone as Opus: 48 kHz, one channel, 20 ms (960 samples) per packet.

#include <memory>
#include <string>

#include "messages.h"

struct OpusEncoder;

namespace lumox::phone {

class ToneEncoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kFrameSamples = 960;

    static std::unique_ptr<ToneEncoder> create(double frequency, std::string& error);
    ~ToneEncoder();
    ToneEncoder(const ToneEncoder&) = delete;
    ToneEncoder& operator=(const ToneEncoder&) = delete;

    // The next 20 ms of the tone as one Opus packet; empty on failure.
    Bytes next();

private:
    ToneEncoder() = default;

    OpusEncoder* encoder_ = nullptr;
    double frequency_ = 440;
    double phase_ = 0;
};

}  // namespace lumox::phone
