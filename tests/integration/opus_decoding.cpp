/*
 * Checks Opus decoding from an incoming audio message to the PCM handed to the engine side. A tone
 * encoder makes real packets, a helper wraps each in a message, and the fixture passes it to
 * OnMessage; the layer under test records what reaches OnAudioSamples. The tests read those
 * records as soon as OnMessage returns, so they rely on decoding finishing inside that call. A
 * last test drives the decoder directly.
 */
#include <opus/opus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/phone_registry.h"
#include "engine/connection_layer.h"
#include "connection/messages.h"
#include "media/opus_audio_decoder.h"
#include "own_usbmux_devices.h"
#include "recording_link.h"
#include "temp_config.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kPi = 3.14159265358979323846;

// A connection layer whose engine side only keeps what OnAudioSamples hands it.
class AudioLayer : private test::OwnUsbmuxDevices, public ConnectionLayer {
public:
    // The private base stands first in the base list, so it is constructed before ConnectionLayer,
    // which takes ownUsbmuxDevices.
    explicit AudioLayer(PhoneRegistry& registry) : ConnectionLayer(3, registry, ownUsbmuxDevices) {}

    struct Write {
        std::int32_t byteCount;
        std::vector<std::int16_t> samples;
    };
    std::vector<Write> writes;

    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) override {
        // byteCount counts bytes of 16-bit samples, so 1920 bytes are 960 samples. They are copied
        // because the decoder reuses one buffer, and the next packet would overwrite them.
        writes.push_back({byteCount, std::vector<std::int16_t>(samples, samples + byteCount / 2)});
    }

    void OnPhonesChanged() override {}
    void OnPhoneState(const PhoneId&, PhoneState) override {}
    void OnPhoneDisconnected() override {}
    void OnPhoneHello(Link&, const std::uint8_t*, std::size_t) override {}
    void OnNotice24(const std::uint8_t*, std::size_t) override {}
    void OnNotice16(std::int32_t, std::int32_t) override {}
    void OnNotice19(const std::uint8_t*, std::size_t) override {}
    void OnNotice20(const std::uint8_t*, std::size_t) override {}
    void OnNotice21(const std::uint8_t*, std::size_t) override {}
    void OnNotice22(const std::uint8_t*, std::size_t) override {}
    void OnNotice25(const std::uint8_t*, std::size_t) override {}
    void OnVideoData(const std::uint8_t*, std::size_t, std::uint32_t) override {}
    std::uint64_t GetPasscodeHash(const PhoneId&) override { return 0; }
};

// A 440 Hz tone encoded by libopus in packets of `frameSamples` samples.
class ToneEncoder {
public:
    ToneEncoder() {
        int error = 0;
        encoder_ = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    }
    ~ToneEncoder() { opus_encoder_destroy(encoder_); }
    // Check this before next(), which passes the encoder to libopus without a test of its own.
    bool valid() const { return encoder_ != nullptr; }

    // position_ carries on from call to call, so the sine has no phase jump between packets, even
    // of different lengths. At 48 kHz, 480 samples are 10 ms; libopus accepts only its own frame
    // durations. An encoding error gives an empty packet.
    Bytes next(int frameSamples) {
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(frameSamples));
        for (auto& s : pcm) s = std::int16_t(8000.0 * std::sin(2.0 * kPi * 440.0 * double(position_++) / 48000.0));
        Bytes packet(4000);
        const int n = opus_encode(encoder_, pcm.data(), frameSamples, packet.data(), opus_int32(packet.size()));
        packet.resize(n > 0 ? std::size_t(n) : 0);
        return packet;
    }

private:
    OpusEncoder* encoder_ = nullptr;
    long position_ = 0;
};

Bytes audioMessage(const Bytes& opus) {
    Bytes message(msg::kPacketDataOffset + opus.size());
    // The size in the header covers the whole message, header included, not just the Opus payload.
    wire::storeU32(message.data(), makeHeader(msg::kAudioPacket, std::uint32_t(message.size())));
    wire::storeU32(message.data() + 4, 0);
    std::copy(opus.begin(), opus.end(), message.begin() + msg::kPacketDataOffset);
    return message;
}

int zeroCrossings(const std::vector<std::int16_t>& samples) {
    int crossings = 0;
    // Zero counts as positive, so a sample that lands exactly on zero cannot be counted as two
    // crossings.
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings;
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (auto s : samples) sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

class OpusDecodingTest : public ::testing::Test {
protected:
    void deliver(const Bytes& opus) {
        const Bytes message = audioMessage(opus);
        layer.OnMessage(link, message.data(), message.size());
    }

    // Members are built in this order: the temporary configuration comes before the registry and
    // the layer, and the registry before the layer that is given a reference to it.
    test::TempConfigHome config;
    test::RecordingLink link;
    PhoneRegistry registry;
    AudioLayer layer{registry};
    ToneEncoder tone;
};

TEST_F(OpusDecodingTest, TwentyMillisecondPacketsDecodeToTheTone) {
    ASSERT_TRUE(tone.valid());
    for (int i = 0; i < 10; ++i) deliver(tone.next(960));
    ASSERT_EQ(layer.writes.size(), 10u);
    // 20 ms at 48 kHz is 960 mono samples of two bytes each.
    for (const auto& w : layer.writes) EXPECT_EQ(w.byteCount, 1920);
    // Past the codec's start-up, 20 ms of 440 Hz crosses zero ~17.6 times at
    // about the encoded level (8000 peak, ~5657 RMS).
    const auto& last = layer.writes.back().samples;
    EXPECT_NEAR(zeroCrossings(last), 18, 2);
    EXPECT_NEAR(rms(last), 5657, 1500);
    EXPECT_TRUE(link.messages().empty());
}

struct PacketCase {
    const char* name;
    Bytes (*packet)(ToneEncoder&);
    // Samples times two: a 10 ms packet gives 480 samples, so 960 bytes.
    int writtenBytes;  // -1: no write
};

const PacketCase kPacketCases[] = {
    {"10 ms", [](ToneEncoder& t) { return t.next(480); }, 960},
    {"20 ms", [](ToneEncoder& t) { return t.next(960); }, 1920},
    {"60 ms", [](ToneEncoder& t) { return t.next(2880); }, 5760},
    // No payload: libopus conceals a lost packet across the whole buffer.
    {"empty payload", [](ToneEncoder&) { return Bytes{}; }, 46080},
    // Code-3 packets whose frame count is 0, or 63 frames of 20 ms (over 120 ms).
    {"zero frame count",
     [](ToneEncoder&) {
         // The low two bits of 0x0B select code 3, where the low six bits of the second byte hold
         // the frame count.
         return Bytes{0x0B, 0x00};
     },
     -1},
    {"too many frames",
     [](ToneEncoder&) {
         return Bytes{0x0B, 0x3F, 0x00};
     },
     -1},
    {"truncated frame lengths",
     [](ToneEncoder&) {
         // 0x42 announces padding and two frames. A padding length of 0xFF means 254 bytes plus a
         // further length byte, but the packet ends there, so parsing fails.
         return Bytes{0x0B, 0x42, 0xFF};
     },
     -1},
};

// Each packet kind after a good packet, and a good packet after it: the
// decoder goes on whatever came before.
TEST_F(OpusDecodingTest, PacketKinds) {
    ASSERT_TRUE(tone.valid());
    for (const PacketCase& c : kPacketCases) {
        SCOPED_TRACE(c.name);
        // All cases share one layer and so one decoder stream; only the records start afresh.
        layer.writes.clear();
        deliver(tone.next(960));
        deliver(c.packet(tone));
        deliver(tone.next(960));
        // A rejected packet adds no write, leaving just the two good ones around it.
        const std::size_t expected = c.writtenBytes < 0 ? 2 : 3;
        ASSERT_EQ(layer.writes.size(), expected);
        EXPECT_EQ(layer.writes.front().byteCount, 1920);
        if (c.writtenBytes >= 0) {
            EXPECT_EQ(layer.writes[1].byteCount, c.writtenBytes);
        }
        EXPECT_EQ(layer.writes.back().byteCount, 1920);
    }
}

// decode() returns samples, not bytes, or a negative libopus error. pcm() keeps the same address
// across calls, so its contents last only until the next decode.
TEST(OpusAudioDecoder, DecodesIntoItsOwnBuffer) {
    OpusAudioDecoder decoder;
    ASSERT_TRUE(decoder.valid());
    ToneEncoder tone;
    const Bytes packet = tone.next(960);
    const std::int16_t* before = decoder.pcm();
    EXPECT_EQ(decoder.decode(packet.data(), packet.size()), 960);
    EXPECT_EQ(decoder.pcm(), before);
    const std::uint8_t bad[] = {0x0B, 0x00};
    EXPECT_LT(decoder.decode(bad, sizeof bad), 0);
}

}  // namespace
}  // namespace lumox
