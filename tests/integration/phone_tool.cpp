// lumox-phone against a small engine side written here from the message
// tables: message order and sizes, real libavcodec / libopus decoding of what
// it streams, the passcode challenge, stdin commands and the misbehave modes.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <opus/opus.h>

#include "common/engine_limits.h"
#include "elementary_stream.h"
#include "phone_process.h"
#include "user_namespace.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::PhoneProcess;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Each byte is widened first because p[3] << 24 on a plain int could reach the sign bit. Bytes 18
// 01 00 01 give 0x01000118.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// The low word comes first. The high word is widened before the shift because shifting a 32-bit
// value by 32 is undefined.
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }
// The bits go through memcpy because reading an integer through a float pointer would break the
// aliasing rules.
float f32(const std::uint8_t* p) {
    std::uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// The inverse of le32: the low byte is appended first.
void put32(Bytes& m, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(std::uint8_t(v >> (8 * i)));
}
// Appends the low word first, the order le64 reads back.
void put64(Bytes& m, std::uint64_t v) {
    put32(m, std::uint32_t(v));
    put32(m, std::uint32_t(v >> 32));
}
// The header word holds the type in its top 8 bits and is stored low byte first, so the type is
// the fourth byte. The message must hold at least its 4 header bytes.
std::uint8_t typeOf(const Bytes& m) { return m[3]; }

// Header word + 32-bit words; the length is filled in from the words.
Bytes message(std::uint8_t type, const std::vector<std::uint32_t>& words) {
    Bytes m;
    // The length counts the header itself: no words give 4, so message(0x05, {}) is the word
    // 0x05000004, and the five words of a format request give 24.
    put32(m, (std::uint32_t(type) << 24) | std::uint32_t(4 + 4 * words.size()));
    for (std::uint32_t w : words) put32(m, w);
    return m;
}
// The inverse of f32's conversion, so a float can travel as one of the 32-bit words message()
// takes.
std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// The word order is fixed: a leading 1, the codec (1 for H.264, 2 for HEVC), width, height, and
// the frame rate as float bits.
Bytes formatRequest(std::uint32_t codec, std::uint32_t w, std::uint32_t h, float fps) {
    return message(0x0B, {1, codec, w, h, bitsOf(fps)});
}

// The passcode hash as the engine computes it: 64-bit FNV-1a over the bytes,
// each sign-extended before the exclusive-or.
std::uint64_t passcodeHash(const std::string& text) {
    // The cast to signed char gives the same hash where plain char is unsigned. Byte 0xE9 becomes
    // 0xFFFFFFFFFFFFFFE9, so it flips the upper bits of h as well. The multiplication wraps modulo
    // 2^64, as FNV-1a expects.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) h = (h ^ std::uint64_t(std::int64_t(static_cast<signed char>(c)))) * 0x100000001b3ull;
    return h;
}

// The engine's end of one connection, over plain loopback sockets.
class EngineSide {
public:
    // readExactly() uses kMessage for "all bytes arrived". kEof covers a reset connection as well
    // as an orderly close.
    enum class Status { kMessage, kEof, kTimeout, kBadHeader };
    // Look at the status first: after kEof or kTimeout the buffer may be only partly filled and
    // its size says nothing about what arrived.
    struct Received {
        Status status;
        Bytes bytes;  // the message, or for kBadHeader the header bytes
    };

    // Runs on an early ASSERT return too, so a failed test still hangs up on the phone.
    ~EngineSide() {
        if (fd_ >= 0) ::close(fd_);
    }

    // One call per object; a new connection takes a new EngineSide. After a refused connection the
    // socket stays in fd_ until the destructor closes it.
    bool connect(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    bool send(const Bytes& m) {
        std::size_t done = 0;
        while (done < m.size()) {
            // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
            // write to a closed peer into an error return; without it SIGPIPE would end the whole
            // test program.
            ssize_t n = ::send(fd_, m.data() + done, m.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    // Exactly `n` bytes, or fewer when the peer closed or time ran out.
    Status readExactly(std::uint8_t* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
        std::size_t got = 0;
        while (got < n) {
            // Worked out again each round, so a peer that trickles bytes cannot stretch the
            // deadline. The cast drops fractions, so less than one millisecond left counts as a
            // timeout.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Status::kTimeout;
            pollfd p{fd_, POLLIN, 0};
            // A poll that times out or is interrupted goes back to the deadline check, which
            // decides whether to give up.
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            ssize_t r = ::recv(fd_, out + got, n - got, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both mean
            // that no more bytes will come.
            if (r <= 0) return Status::kEof;
            got += std::size_t(r);
        }
        return Status::kMessage;
    }

    // Reads the header, checks its length, then reads the rest. One deadline covers both reads, so
    // a message cut off halfway cannot wait twice.
    Received receive(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Received r{Status::kMessage, Bytes(4)};
        r.status = readExactly(r.bytes.data(), 4, deadline);
        if (r.status != Status::kMessage) return r;
        const std::uint32_t length = le32(r.bytes.data()) & 0xFFFFFF;
        // The length includes the 4 header bytes, so 4 is the smallest valid value. The check
        // comes before the resize, so a bad length never sizes the buffer. 0x08000002, for
        // example, has length 2 and comes back as kBadHeader with just its header bytes.
        if (length < 4 || length > kMaxMessageSize) {
            r.status = Status::kBadHeader;
            return r;
        }
        r.bytes.resize(length);
        // A body cut short gives kEof or kTimeout although bytes already has its full size. A
        // message of length 4 is complete with its header.
        if (length > 4) r.status = readExactly(r.bytes.data() + 4, length - 4, deadline);
        return r;
    }

    // The next message that is not a Ping.
    Received receiveNonPing(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // After a run of pings the time left can be zero or negative. It is raised to 1 ms and
            // receive() reports the timeout itself, so the loop needs no exit of its own.
            Received r = receive(std::max(left, 1ms));
            // The status is tested first, so the type is looked at only in a complete message.
            // Timeouts, closes and bad headers go straight to the caller.
            if (r.status != Status::kMessage || typeOf(r.bytes) != 0x03) return r;
        }
    }

    // True when the peer closes within `timeout` (messages before that are dropped).
    bool waitClosed(std::chrono::milliseconds timeout) {
        // Data still queued must be read away before recv can report the close. The short poll
        // slices bring the loop back to its deadline, and a receive error counts as closed.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Starts a phone on loopback with any free ports.
std::vector<std::string> phoneArgs(std::vector<std::string> extra) {
    // Port 0 lets the system pick free ports, so tests can run side by side; each test then asks
    // PhoneProcess which ports were taken.
    std::vector<std::string> args{"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// 32 hex digits for the 16 id bytes. The digits 01 at the start and ff at the end are what
// expectBeacon looks for, and the Avahi test expects the whole text as the service's instance
// name.
const char* kId = "0123456789abcdef00112233445566ff";

// Reads up to the Hello, checking PhoneInfo first.
void expectInfoThenHello(EngineSide& engine, Bytes* hello = nullptr) {
    // Returns void because gtest's ASSERT macros leave the function without a value.
    auto info = engine.receive();
    ASSERT_EQ(info.status, EngineSide::Status::kMessage);
    ASSERT_EQ(info.bytes.size(), 280u);
    // Type 0x01 with length 0x118, which is 280 and so agrees with the size just checked.
    EXPECT_EQ(le32(info.bytes.data()), 0x01000118u);
    auto h = engine.receive();
    ASSERT_EQ(h.status, EngineSide::Status::kMessage);
    // Holds for a phone started without a passcode; with one, a challenge comes in this place and
    // the Hello waits for the right answer.
    ASSERT_EQ(typeOf(h.bytes), 0x0A);
    if (hello) *hello = h.bytes;
}

// One fresh decoder of the requested codec; counts frames and their sizes.
class Decoder {
public:
    // One thread and the low-delay flag keep the decoder from holding pictures back, as frame
    // threading would; the tests allow for one missing picture at most. Both must be set before
    // avcodec_open2.
    explicit Decoder(bool hevc) {
        const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ok_ = avcodec_open2(context_, codec, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    bool ok() const { return ok_; }

    // The sizes of the pictures this packet yields.
    std::vector<std::pair<int, int>> decode(const std::uint8_t* data, std::size_t size) {
        std::vector<std::pair<int, int>> sizes;
        // Allocates the payload with the padding libavcodec requires after the data, since its
        // readers may run past the end. That is why the bytes are copied instead of pointed to.
        if (av_new_packet(packet_, int(size)) < 0) return sizes;
        std::memcpy(packet_->data, data, size);
        // The decoder is emptied after each packet, so it can accept the next one. A refused
        // packet yields no sizes, which shows up in the callers' picture counts.
        if (avcodec_send_packet(context_, packet_) >= 0)
            while (avcodec_receive_frame(context_, frame_) == 0) sizes.emplace_back(frame_->width, frame_->height);
        // Drops the payload but keeps the packet itself for the next call.
        av_packet_unref(packet_);
        return sizes;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false;
};

// NAL unit types of an Annex-B access unit.
std::vector<int> nalTypes(const std::uint8_t* d, std::size_t n, bool hevc) {
    std::vector<int> types;
    // Finds the three-byte start code 00 00 01; the four-byte form 00 00 00 01 matches one
    // position later. The bound keeps the type byte at i + 3 inside the data and also holds for
    // inputs shorter than four bytes.
    for (std::size_t i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            // HEVC keeps the type in bits 1 to 6, H.264 in the low five bits. 0x40 is HEVC type
            // 32, and 0x65 is H.264 type 5.
            types.push_back(hevc ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F);
            // Together with the loop's own step this moves on to the type byte, past the start
            // code.
            i += 2;
        }
    return types;
}
bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
// H.264 marks a keyframe with slice type 5 (IDR). HEVC has several random access types, 16 to 21,
// and any of them lets a decoder start.
bool isKeyframe(const std::vector<int>& t, bool hevc) {
    if (!hevc) return has(t, 5);
    for (int x : t)
        if (x >= 16 && x <= 21) return true;
    return false;
}
// HEVC needs its video, sequence and picture parameter sets (32, 33, 34); H.264 has only the
// sequence and picture sets (7, 8).
bool hasParameterSets(const std::vector<int>& t, bool hevc) {
    return hevc ? has(t, 32) && has(t, 33) && has(t, 34) : has(t, 7) && has(t, 8);
}

TEST(PhoneTool, InfoPortThenPhoneInfoHelloAndPingsInOrder) {
    PhoneProcess phone(phoneArgs({"--id", kId, "--name", "Test Phone", "--kind", "3", "--hevc", "--formats",
                                  "1280x720@30,640x480@29.97", "--ping-interval", "0.2"}));
    ASSERT_TRUE(phone.waitListening());

    // Information port: the 280-byte PhoneInfo, then the phone closes.
    EngineSide probe;
    ASSERT_TRUE(probe.connect(phone.infoPort()));
    auto block = probe.receive();
    ASSERT_EQ(block.status, EngineSide::Status::kMessage);
    ASSERT_EQ(block.bytes.size(), 280u);
    // The phone closes by itself: the probe has sent nothing.
    EXPECT_EQ(probe.receive(2s).status, EngineSide::Status::kEof);

    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    auto info = engine.receive();
    ASSERT_EQ(info.status, EngineSide::Status::kMessage);
    // The same block, byte for byte, on both ports, so what a probe learned still holds on the
    // control connection.
    EXPECT_EQ(info.bytes, block.bytes);
    ASSERT_EQ(info.bytes.size(), 280u);
    EXPECT_EQ(le32(info.bytes.data()), 0x01000118u);
    const std::uint8_t id[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
    EXPECT_EQ(std::memcmp(info.bytes.data() + 4, id, 16), 0);
    // The kind is a 16-bit value stored low byte first at offset 20; it comes from --kind 3.
    EXPECT_EQ(info.bytes[20] | info.bytes[21] << 8, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes.data() + 24), "Test Phone");
    // The name field runs from offset 24 to the end, 256 bytes. Its last byte must be zero so that
    // it can be read as a C string.
    EXPECT_EQ(info.bytes[279], 0);

    auto hello = engine.receive();
    ASSERT_EQ(hello.status, EngineSide::Status::kMessage);
    // A 12-byte head, then 12 bytes per format for width, height and frame rate. Two formats make
    // 36, the 0x24 in the header below.
    ASSERT_EQ(hello.bytes.size(), 12u + 2 * 12);
    EXPECT_EQ(le32(hello.bytes.data()), 0x0A000024u);
    // Bit 0 of byte 6 announces HEVC, here because of --hevc.
    EXPECT_EQ(hello.bytes[6] & 1, 1);
    EXPECT_EQ(le32(hello.bytes.data() + 8), 2u);
    EXPECT_EQ(le32(hello.bytes.data() + 12), 1280u);
    EXPECT_EQ(le32(hello.bytes.data() + 16), 720u);
    EXPECT_FLOAT_EQ(f32(hello.bytes.data() + 20), 30.0f);
    EXPECT_EQ(le32(hello.bytes.data() + 24), 640u);
    EXPECT_EQ(le32(hello.bytes.data() + 28), 480u);
    EXPECT_FLOAT_EQ(f32(hello.bytes.data() + 32), 29.97f);

    // Until a format request arrives the phone only pings.
    int pings = 0;
    // A ping every 0.2 s would give about four in 900 ms. Only two are required, which leaves room
    // for a slow machine.
    const auto until = std::chrono::steady_clock::now() + 900ms;
    while (std::chrono::steady_clock::now() < until) {
        auto m = engine.receive(100ms);
        // Pings are further apart than this short wait, so a timeout between two of them is
        // expected.
        if (m.status == EngineSide::Status::kTimeout) continue;
        ASSERT_EQ(m.status, EngineSide::Status::kMessage);
        ASSERT_EQ(m.bytes.size(), 4u);
        EXPECT_EQ(le32(m.bytes.data()), 0x03000004u);
        ++pings;
    }
    EXPECT_GE(pings, 2);
    EXPECT_TRUE(phone.waitForLine("engine-connected 127.0.0.1:", 2s));
    EXPECT_TRUE(phone.waitForLine("hello-sent 2 hevc", 2s));
}

// secondWidth must differ from width: the resize check tells old pictures from new ones by width
// alone.
struct StreamCase {
    std::uint32_t codec;  // 1 = H.264, 2 = HEVC
    std::uint32_t width, height;
    float fps;
    std::uint32_t secondWidth, secondHeight;
};

class PhoneStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PhoneStream, VideoDecodesAtTheRequestedSizeAndAudioIsOpus) {
    const StreamCase c = GetParam();
    const bool hevc = c.codec == 2;
    // A keyframe every 0.3 s puts a later one well inside the 24 video packets read below, which
    // span about 0.8 s at 30 frames a second and 0.96 s at 25.
    PhoneProcess phone(phoneArgs({"--keyframe-interval", "0.3", "--ping-interval", "0.5"}));
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    expectInfoThenHello(engine);
    ASSERT_TRUE(engine.send(message(0x11, {12, 15})));
    ASSERT_TRUE(engine.send(formatRequest(c.codec, c.width, c.height, c.fps)));
    ASSERT_TRUE(engine.send(message(0x1A, {1, 0, 0})));

    auto first = engine.receiveNonPing(10s);
    ASSERT_EQ(first.status, EngineSide::Status::kMessage);
    EXPECT_EQ(first.bytes, message(0x05, {}));  // StreamActive before any media

    Decoder decoder(hevc);
    ASSERT_TRUE(decoder.ok());
    OpusDecoder* opus = opus_decoder_create(48000, 1, nullptr);
    ASSERT_NE(opus, nullptr);
    std::vector<Bytes> video;
    int audio = 0;
    int frames = 0;
    float lastStamp = -1;
    while (video.size() < 24) {
        auto m = engine.receiveNonPing(10s);
        ASSERT_EQ(m.status, EngineSide::Status::kMessage);
        const std::uint8_t t = typeOf(m.bytes);
        ASSERT_TRUE(t == 0x07 || t == 0x08) << int(t);
        // Media packets carry a header word and a float time stamp before the payload, so the
        // payload starts at byte 8 and must not be empty.
        ASSERT_GT(m.bytes.size(), 8u);
        if (t == 0x07) {
            // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can hold, so the
            // decoder cannot run out of room.
            std::int16_t pcm[5760];
            const int n = opus_decode(opus, m.bytes.data() + 8, opus_int32(m.bytes.size() - 8), pcm, 5760, 0);
            ASSERT_EQ(n, 960);  // 20 ms at 48 kHz
            if (++audio > 5) {  // past the encoder's start-up: a loud tone
                double energy = 0;
                for (int i = 0; i < n; ++i) energy += double(pcm[i]) * pcm[i];
                // The root mean square of the samples. For a sine wave a value of 1000 means a
                // peak of about 1414 out of 32767, so silence or faint noise fails.
                EXPECT_GT(std::sqrt(energy / n), 1000.0);
            }
            // Audio stays out of the stamp comparison and the saved packets; both deal with video
            // alone.
            continue;
        }
        const float stamp = f32(m.bytes.data() + 4);
        // Stamps must rise strictly from one video packet to the next. Starting from -1 allows a
        // first stamp of zero.
        EXPECT_GT(stamp, lastStamp);
        lastStamp = stamp;
        for (auto [w, h] : decoder.decode(m.bytes.data() + 8, m.bytes.size() - 8)) {
            EXPECT_EQ(w, int(c.width));
            EXPECT_EQ(h, int(c.height));
            ++frames;
        }
        // Kept whole, header and stamp included, so later uses have to skip the first 8 bytes
        // again.
        video.push_back(m.bytes);
    }
    opus_decoder_destroy(opus);
    // A loose lower bound: at 20 ms a packet, the 0.8 s or more of video comes with about 40 audio
    // packets.
    EXPECT_GE(audio, 10);
    // One access unit per packet: every packet gives a picture (a low-delay
    // decoder may hold back at most one).
    EXPECT_GE(frames, int(video.size()) - 1);

    // A fresh decoder can start at a later keyframe: it carries its parameter sets.
    std::size_t key = 0;
    // Packet 0 is left out because the first decoder already started there; that also leaves 0
    // free to mean "not found".
    for (std::size_t i = 1; i < video.size() && !key; ++i)
        if (isKeyframe(nalTypes(video[i].data() + 8, video[i].size() - 8, hevc), hevc)) key = i;
    ASSERT_NE(key, 0u) << "no second keyframe";
    EXPECT_TRUE(hasParameterSets(nalTypes(video[key].data() + 8, video[key].size() - 8, hevc), hevc));
    Decoder late(hevc);
    int lateFrames = 0;
    for (std::size_t i = key; i < video.size(); ++i)
        lateFrames += int(late.decode(video[i].data() + 8, video[i].size() - 8).size());
    // With a keyframe at packet 9, for example, the 15 packets from there on must give at least 14
    // pictures.
    EXPECT_GE(lateFrames, int(video.size() - key) - 1);

    std::string codecName = hevc ? "hevc" : "h264";
    EXPECT_TRUE(phone.waitForLine("format-request " + std::to_string(c.width) + " " + std::to_string(c.height), 2s));
    EXPECT_TRUE(phone.waitForLine("encoding " + std::to_string(c.width) + " " + std::to_string(c.height), 2s));

    // A new request re-encodes at the new size; the first new packet is a keyframe.
    ASSERT_TRUE(engine.send(formatRequest(c.codec, c.secondWidth, c.secondHeight, 15.0f)));
    // The frame rate and codec are part of the expected text, so the whole new request is checked
    // and not just its size.
    EXPECT_TRUE(phone.waitForLine(
        "encoding " + std::to_string(c.secondWidth) + " " + std::to_string(c.secondHeight) + " 15 " + codecName,
        5s));
    Decoder second(hevc);
    int resized = 0;
    bool sawKey = false;
    // The limit counts audio as well as video. It makes a phone that never changes size fail here
    // instead of keeping the test running.
    for (int i = 0; i < 300 && resized < 5; ++i) {
        auto m = engine.receiveNonPing(10s);
        ASSERT_EQ(m.status, EngineSide::Status::kMessage);
        if (typeOf(m.bytes) != 0x08) continue;
        auto types = nalTypes(m.bytes.data() + 8, m.bytes.size() - 8, hevc);
        // A new decoder cannot start between keyframes, so packets before the first one are
        // dropped.
        if (!sawKey && !isKeyframe(types, hevc)) continue;  // still the old format
        sawKey = true;
        for (auto [w, h] : second.decode(m.bytes.data() + 8, m.bytes.size() - 8)) {
            // The first keyframe seen may still belong to the old size. Its pictures are passed
            // over, and the decoder follows the new parameter sets when they arrive.
            if (w == int(c.width)) continue;
            EXPECT_EQ(w, int(c.secondWidth));
            EXPECT_EQ(h, int(c.secondHeight));
            ++resized;
        }
    }
    EXPECT_GE(resized, 5);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PhoneStream,
                         ::testing::Values(StreamCase{1, 320, 240, 30.0f, 192, 108},
                                           StreamCase{2, 352, 288, 25.0f, 256, 144}),
                         [](const auto& info) { return info.param.codec == 1 ? "H264" : "Hevc"; });

TEST(PhoneTool, StreamsAnElementaryStreamFileUnitByUnit) {
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "hevc" : "h264");
        test::TempDir dir;
        // Twelve pictures with a keyframe every six and no B-frames, so the units are stored in
        // display order.
        const Bytes stream = test::makeStream(dir, hevc ? "s.hevc" : "s.h264", "testsrc=size=160x120:rate=30", 12,
                                              hevc ? "libx265" : "libx264", "-g 6 -bf 0");
        ASSERT_FALSE(stream.empty());
        const std::vector<Bytes> units = test::splitAccessUnits(stream, hevc);
        ASSERT_EQ(units.size(), 12u);
        // With audio and pings off, the phone sends nothing between the video packets, so plain
        // receive() calls below can demand the file's units back to back.
        PhoneProcess phone(phoneArgs({"--video-file", dir.file(hevc ? "s.hevc" : "s.h264"), "--video-codec",
                                      hevc ? "hevc" : "h264", "--no-audio", "--ping-interval", "0"}));
        ASSERT_TRUE(phone.waitListening());
        EngineSide engine;
        ASSERT_TRUE(engine.connect(phone.controlPort()));
        Bytes hello;
        expectInfoThenHello(engine, &hello);
        EXPECT_EQ(hello[6] & 1, hevc ? 1 : 0);  // a file of HEVC is announced as HEVC
        ASSERT_TRUE(engine.send(formatRequest(hevc ? 2 : 1, 160, 120, 60.0f)));
        EXPECT_EQ(engine.receive().bytes, message(0x05, {}));
        // The file loops: 16 packets are its 12 units and the first 4 again.
        for (std::size_t i = 0; i < 16; ++i) {
            auto m = engine.receive();
            ASSERT_EQ(m.status, EngineSide::Status::kMessage);
            ASSERT_EQ(typeOf(m.bytes), 0x08);
            const Bytes& unit = units[i % units.size()];
            // The sizes must agree before the bytes are compared, since std::equal takes its
            // length from the unit alone.
            ASSERT_EQ(m.bytes.size(), unit.size() + 8) << "packet " << i;
            EXPECT_TRUE(std::equal(unit.begin(), unit.end(), m.bytes.begin() + 8)) << "packet " << i;
        }
    }
}

// line is the text the phone prints for this outcome. In the two failing cases the same text must
// follow "engine-disconnected" as the reason.
struct PasscodeCase {
    const char* name;
    enum { kRight, kWrong, kNone } answer;
    const char* line;
};

class PhonePasscode : public ::testing::TestWithParam<PasscodeCase> {};

// Plays the engine's part: takes the PhoneInfo, reads the challenge, then answers rightly, wrongly
// or not at all. Only the right answer may be followed by a Hello.
TEST_P(PhonePasscode, ChallengeIsCheckedAgainstTheHash) {
    const PasscodeCase c = GetParam();
    // A byte above 0x7F checks the sign extension of the hash.
    const std::string passcode = "s\xe9same 42";
    // The one-second limit lets the unanswered case finish well within the 5 s waits below.
    PhoneProcess phone(phoneArgs({"--passcode", passcode, "--passcode-timeout", "1", "--ping-interval", "0"}));
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    auto info = engine.receive();
    ASSERT_EQ(info.bytes.size(), 280u);
    auto challenge = engine.receive();
    ASSERT_EQ(challenge.status, EngineSide::Status::kMessage);
    ASSERT_EQ(challenge.bytes.size(), 16u);
    // Length 0x10 is 16: the header, one more word, and the 64-bit challenge at offset 8.
    EXPECT_EQ(le32(challenge.bytes.data()), 0x17000010u);
    const std::uint64_t value = le64(challenge.bytes.data() + 8);
    if (c.answer != PasscodeCase::kNone) {
        Bytes answer;
        put32(answer, 0x17000010);
        put32(answer, 0);
        // The answer is the hash exclusive-or the challenge, so the hash itself does not travel in
        // the open. A hash ending in 0x7788 and a challenge of 0x0101 give an answer ending in
        // 0x7689. The wrong answer is off by just one.
        put64(answer, (passcodeHash(passcode) ^ value) + (c.answer == PasscodeCase::kWrong ? 1 : 0));
        ASSERT_TRUE(engine.send(answer));
    }
    EXPECT_TRUE(phone.waitForLine(c.line, 5s));
    if (c.answer == PasscodeCase::kRight) {
        auto hello = engine.receive();
        ASSERT_EQ(hello.status, EngineSide::Status::kMessage);
        EXPECT_EQ(typeOf(hello.bytes), 0x0A);
    } else {
        // The close must be the very next thing to arrive, so any message before it fails the
        // test.
        EXPECT_EQ(engine.receive().status, EngineSide::Status::kEof);  // no Hello
        EXPECT_TRUE(phone.waitForLine(std::string("engine-disconnected ") + c.line, 2s));
    }
    // Neither the passcode nor its hash appear in the output.
    for (const std::string& line : phone.lines()) {
        EXPECT_EQ(line.find("same"), std::string::npos) << line;
        EXPECT_EQ(line.find(std::to_string(passcodeHash(passcode))), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PhonePasscode,
                         ::testing::Values(PasscodeCase{"Right", PasscodeCase::kRight, "passcode-ok"},
                                           PasscodeCase{"Wrong", PasscodeCase::kWrong, "passcode-wrong"},
                                           PasscodeCase{"None", PasscodeCase::kNone, "passcode-timeout"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhoneTool, PrintsOneLinePerEngineMessage) {
    PhoneProcess phone(phoneArgs({"--ping-interval", "0"}));
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    expectInfoThenHello(engine);

    Bytes report;
    // Length 0x10C is 268: the header, two version words and a 256-byte text field, which the
    // resize below fills up with zeros.
    put32(report, 0x0C00010C);
    put32(report, 12);
    put32(report, 15);
    const std::string text = "we:qc:75";
    report.insert(report.end(), text.begin(), text.end());
    report.resize(268, 0);

    // Each message is paired with the line it must produce. The first word of a control event
    // decides how the second is printed: event 4 shows a signed integer, 7 and 8 a float. For an
    // unknown or short message the last number is the whole length, so two words give 12.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {message(0x11, {12, 15}), "engine-version 12 15"},
        {report, "diagnostic-report 12 15 \"we:qc:75\""},
        {message(0x1A, {2, 1, 0}), "status 2 1 0"},
        {message(0x10, {4, std::uint32_t(-3)}), "control-event 4 -3"},
        {message(0x10, {7, bitsOf(-1.0f)}), "control-event 7 -1"},
        {message(0x10, {8, bitsOf(1.2345f)}), "control-event 8 1.2345"},
        {message(0x12, {bitsOf(0.25f), bitsOf(0.75f), 1}), "focus 0.25 0.75 1"},
        {message(0x19, {2, bitsOf(0.5f)}), "focus-distance 2 0.5"},
        {message(0x09, {bitsOf(1.5f), bitsOf(0.01f), bitsOf(0.02f)}), "frame-timing 1.5 0.01 0.02"},
        {message(0x04, {}), "ping-reply"},
        {message(0x30, {1, 2}), "engine-message 0x30 12"},
        {message(0x1A, {2, 1}), "bad-message 0x1a 12"},  // shorter than a status
        {formatRequest(1, 0, 0, 30.0f), "format-request 0 0 30 1"},
        {{}, "format-rejected size"},  // the same request's second line
    };
    for (const auto& [bytes, line] : cases) {
        // An empty entry sends nothing and waits for a further line from the message before it.
        if (!bytes.empty()) {
            ASSERT_TRUE(engine.send(bytes));
        }
        // Waiting here before the next send ties each line to its message and keeps the order of
        // the cases meaningful.
        EXPECT_TRUE(phone.waitForLine(line, 3s)) << line;
    }
    EXPECT_FALSE(phone.hasLine("stream-active"));  // the rejected request started nothing
}

TEST(PhoneTool, BadHeaderFromTheEngineEndsTheConnection) {
    // 0 and 3 lie below the smallest valid length of 4, and the last value is one past the
    // largest, so both limits are tested, the upper one and the lower one at its edge.
    for (std::uint32_t length : {0u, 3u, kMaxMessageSize + 1}) {
        SCOPED_TRACE(length);
        PhoneProcess phone(phoneArgs({"--ping-interval", "0"}));
        ASSERT_TRUE(phone.waitListening());
        EngineSide engine;
        ASSERT_TRUE(engine.connect(phone.controlPort()));
        expectInfoThenHello(engine);
        Bytes header;
        // The length shares the word with the type and has the low 24 bits to itself. No body
        // follows, so the phone has to refuse on the header alone.
        put32(header, 0x1A000000u | length);
        ASSERT_TRUE(engine.send(header));
        EXPECT_TRUE(phone.waitForLine("engine-disconnected bad-length " + std::to_string(length), 3s));
        EXPECT_TRUE(engine.waitClosed(3s));
        // The phone goes on serving: a new connection gets a new PhoneInfo.
        EngineSide again;
        ASSERT_TRUE(again.connect(phone.controlPort()));
        EXPECT_EQ(again.receive().bytes.size(), 280u);
    }
}

TEST(PhoneTool, StdinCommandsSendNoticesAndStreamStop) {
    PhoneProcess phone(phoneArgs({"--ping-interval", "0", "--name", "Old"}));
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    expectInfoThenHello(engine);
    // Makes sure the greeting is finished, so that what the commands send cannot be mixed up with
    // it.
    ASSERT_TRUE(phone.waitForLine("hello-sent", 2s));

    ASSERT_TRUE(phone.sendCommand("notice 0x13 1 2 3 4"));
    EXPECT_EQ(engine.receive().bytes, message(0x13, {1, 2, 3, 4}));
    // Numbers written with a point or an exponent are sent as floats, plain ones as integers: 1e3
    // arrives as the bits of 1000.0f, while 9 stays the integer 9.
    ASSERT_TRUE(phone.sendCommand("notice 0x14 0.5 -2.25 1e3 9"));
    EXPECT_EQ(engine.receive().bytes, message(0x14, {bitsOf(0.5f), bitsOf(-2.25f), bitsOf(1000.0f), 9}));
    ASSERT_TRUE(phone.sendCommand("names 7 front back"));
    auto names = engine.receive();
    // The header, the count and the number given in the command take 12 bytes, and each name fills
    // a 256-byte field. Two names make 524, which is 0x20C.
    ASSERT_EQ(names.bytes.size(), 12u + 2 * 256);
    EXPECT_EQ(le32(names.bytes.data()), 0x1800020Cu);
    EXPECT_EQ(le32(names.bytes.data() + 4), 2u);
    EXPECT_EQ(le32(names.bytes.data() + 8), 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(names.bytes.data() + 12), "front");
    EXPECT_STREQ(reinterpret_cast<const char*>(names.bytes.data() + 12 + 256), "back");
    // The name is the rest of the line, blank included. The engine learns of it through a complete
    // new PhoneInfo on the open connection.
    ASSERT_TRUE(phone.sendCommand("info New Name"));
    auto info = engine.receive();
    ASSERT_EQ(info.bytes.size(), 280u);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes.data() + 24), "New Name");
    // A command the phone does not know is reported and nothing more: the stop after it still
    // reaches the engine.
    ASSERT_TRUE(phone.sendCommand("bogus"));
    EXPECT_TRUE(phone.waitForLine("command-error unknown command bogus", 2s));
    ASSERT_TRUE(phone.sendCommand("stop"));
    // No format was ever requested here, yet stop still sends its header-only message.
    EXPECT_EQ(engine.receive().bytes, message(0x02, {}));
    ASSERT_TRUE(phone.sendCommand("quit"));
    EXPECT_EQ(phone.waitExit(5s), std::optional<int>(0));
}

TEST(PhoneTool, RejectsABadCommandLineOrVideoFile) {
    test::TempDir dir;
    const std::string noise = dir.file("noise.h264");
    {
        FILE* f = std::fopen(noise.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Clearing the lowest bit means that no byte can be 0x01, which each start code needs. For
        // i = 1, 7919 is 0x1EEF and the byte written is 0xEE.
        for (int i = 0; i < 10000; ++i) std::fputc((i * 7919) & 0xFE, f);  // no start code
        std::fclose(f);
    }
    // Exit status 2 stands for a command line that cannot be accepted, 1 for a video file that
    // cannot be used. The file cases go through phoneArgs so that the rest of their command line
    // is valid.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--formats", "1280x@30"}, 2},
        {{"--id", "123"}, 2},
        {{"--control-port", "70000"}, 2},
        {{"--misbehave", "explode"}, 2},
        {{"--nonsense"}, 2},
        {phoneArgs({"--video-file", dir.file("missing.h264")}), 1},
        {phoneArgs({"--video-file", noise}), 1},
    };
    for (const auto& [args, status] : cases) {
        PhoneProcess phone(args);
        EXPECT_EQ(phone.waitExit(5s), std::optional<int>(status)) << args[0] << " " << args.back();
        // The phone must give up before it opens its ports for business, so a caller waiting for
        // this line is not misled.
        EXPECT_FALSE(phone.hasLine("listening"));
    }
}

// What follows the N media packets of a misbehaving phone.
enum class After { kEof, kOversizeHeader, kUndersizeHeader, kSilence, kGarbage, kShortThenMedia };

// mode is the value for --misbehave and also appears in the phone's output. after counts audio and
// video packets together, without pings or the StreamActive message.
struct MisbehaveCase {
    const char* mode;
    int after;
    After expect;
};

class PhoneMisbehave : public ::testing::TestWithParam<MisbehaveCase> {};

TEST_P(PhoneMisbehave, DoesWhatItWasToldAfterNPackets) {
    const MisbehaveCase c = GetParam();
    PhoneProcess phone(
        phoneArgs({"--misbehave", c.mode, "--misbehave-after", std::to_string(c.after), "--ping-interval", "0.2"}));
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    expectInfoThenHello(engine);
    ASSERT_TRUE(engine.send(formatRequest(1, 160, 120, 30.0f)));
    EXPECT_EQ(engine.receiveNonPing().bytes, message(0x05, {}));
    for (int i = 0; i < c.after; ++i) {
        // Pings are skipped here because they come by the clock and would upset the packet count.
        auto m = engine.receiveNonPing();
        ASSERT_EQ(m.status, EngineSide::Status::kMessage);
        ASSERT_TRUE(typeOf(m.bytes) == 0x07 || typeOf(m.bytes) == 0x08);
    }
    switch (c.expect) {
    // Uses plain receive(), so not even a ping may come between the last packet and the close.
    case After::kEof: EXPECT_EQ(engine.receive().status, EngineSide::Status::kEof); break;
    case After::kOversizeHeader: {
        auto m = engine.receiveNonPing();
        ASSERT_EQ(m.status, EngineSide::Status::kBadHeader);
        // receive() keeps the refused header, so its type and its length, one above the limit, can
        // be checked exactly.
        EXPECT_EQ(le32(m.bytes.data()), 0x08000000u | (kMaxMessageSize + 1));
        break;
    }
    case After::kUndersizeHeader: {
        auto m = engine.receiveNonPing();
        ASSERT_EQ(m.status, EngineSide::Status::kBadHeader);
        // A length of 2 is less than the header that carries it.
        EXPECT_EQ(le32(m.bytes.data()), 0x08000002u);
        break;
    }
    // Pings would come every 0.2 s, about seven in this time. Plain receive() therefore shows that
    // the whole connection has gone quiet, not just the media.
    case After::kSilence: EXPECT_EQ(engine.receive(1500ms).status, EngineSide::Status::kTimeout); break;
    case After::kGarbage: {
        std::vector<std::uint8_t> raw(4096);
        // Read without any framing, because a header taken from garbage would give a meaningless
        // length.
        EXPECT_EQ(engine.readExactly(raw.data(), raw.size(), std::chrono::steady_clock::now() + 5s),
                  EngineSide::Status::kMessage);
        EXPECT_EQ(engine.receive(1000ms).status, EngineSide::Status::kTimeout);  // then nothing
        break;
    }
    case After::kShortThenMedia: {
        std::vector<std::pair<std::uint8_t, std::size_t>> seen;
        for (;;) {
            auto m = engine.receiveNonPing();
            ASSERT_EQ(m.status, EngineSide::Status::kMessage);
            // Ends at the first media packet with a payload. Media of 8 bytes or less belongs to
            // the short messages and is recorded.
            if ((typeOf(m.bytes) == 0x07 || typeOf(m.bytes) == 0x08) && m.bytes.size() > 8) break;
            seen.emplace_back(typeOf(m.bytes), m.bytes.size());
        }
        // Order and sizes must both match, and sizes include the header. A video packet of 7 bytes
        // stops inside its time stamp, a PhoneInfo has 100 of its 280 bytes, and 268 is a names
        // message with room for one name (12 + 256).
        const std::vector<std::pair<std::uint8_t, std::size_t>> expected = {
            {0x08, 4}, {0x07, 4}, {0x08, 7}, {0x01, 100}, {0x17, 8},   {0x10, 8}, {0x13, 8},
            {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x19, 8},   {0x18, 268}, {0x18, 8}};
        EXPECT_EQ(seen, expected);
        break;
    }
    }
    EXPECT_TRUE(phone.waitForLine(std::string("misbehave ") + c.mode, 2s));
}

INSTANTIATE_TEST_SUITE_P(Modes, PhoneMisbehave,
                         ::testing::Values(MisbehaveCase{"drop", 3, After::kEof},
                                           MisbehaveCase{"oversize", 2, After::kOversizeHeader},
                                           MisbehaveCase{"undersize", 1, After::kUndersizeHeader},
                                           MisbehaveCase{"stall", 2, After::kSilence},
                                           MisbehaveCase{"garbage", 2, After::kGarbage},
                                           MisbehaveCase{"short", 1, After::kShortThenMedia}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(PhoneTool, ShortHelloClaimsMoreEntriesThanItHolds) {
    // Also runs the phone under a wrapper command that execs it.
    PhoneProcess phone(phoneArgs({"--misbehave", "short-hello", "--ping-interval", "0"}),
                       {"env", "LUMOX_WRAPPED=1"});
    ASSERT_TRUE(phone.waitListening());
    EngineSide engine;
    ASSERT_TRUE(engine.connect(phone.controlPort()));
    Bytes hello;
    expectInfoThenHello(engine, &hello);
    // Room for one format after the 12-byte head, while the count at offset 8 says 1000; that many
    // would take 12012 bytes.
    ASSERT_EQ(hello.size(), 24u);
    EXPECT_EQ(le32(hello.data() + 8), 1000u);
}

// Beacons go out only inside a network namespace made for this test (entered
// by one thread, whose children inherit it), over a veth pair of its own.
bool receiveBeacon(int fd, std::uint8_t* buf, std::size_t size, ssize_t& n) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 5 s for one datagram. A receive error still returns true but leaves n negative,
    // which expectBeacon then rejects.
    if (::poll(&p, 1, 5000) != 1) return false;
    n = ::recv(fd, buf, size, 0);
    return true;
}

// A beacon is the same 280-byte block as PhoneInfo. Offsets 4 and 19 are the first and last byte
// of the id, so a shifted id would show.
void expectBeacon(const std::uint8_t* buf, ssize_t n) {
    ASSERT_EQ(n, 280);
    EXPECT_EQ(le32(buf), 0x01000118u);
    EXPECT_EQ(buf[4], 0x01);
    EXPECT_EQ(buf[19], 0xff);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + 24), "Beacon Phone");
}

TEST(PhoneTool, BeaconsCarryPhoneInfoToBothGroups) {
    std::string skip;
    // unshare changes the network of the calling thread alone, so the rest of the test program
    // keeps its own. GTEST_SKIP would only return from this lambda, so the reason is handed out
    // through skip.
    std::thread worker([&] {
        if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/usr/bin/ip", X_OK) != 0) {
            skip = "needs the ip program";
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("needs a network namespace (root): ") + std::strerror(errno);
            return;
        }
        // A veth end has a carrier only while its peer is up too, so both are raised.
        ASSERT_TRUE(
            test::runCommand("ip link set lo up && ip link add lumoxb0 type veth peer name lumoxb1 && "
                             "ip link set lumoxb0 up && ip link set lumoxb1 up"));
        const unsigned index = if_nametoindex("lumoxb0");
        ASSERT_NE(index, 0u);
        const int on = 1;

        // Both receivers are set up before the phone starts, so its first beacons find a listener.
        int rx4 = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::setsockopt(rx4, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_port = htons(4698);
        ASSERT_EQ(::bind(rx4, reinterpret_cast<sockaddr*>(&any4), sizeof any4), 0);
        ip_mreqn m4{};
        inet_pton(AF_INET, "239.255.188.58", &m4.imr_multiaddr);
        // Names the interface directly, since this namespace has no route that could choose one.
        // It is the interface the phone sends on, so the beacons arrive as the local copies of its
        // multicast.
        m4.imr_ifindex = int(index);
        ASSERT_EQ(::setsockopt(rx4, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m4, sizeof m4), 0) << std::strerror(errno);

        // Limited to IPv6 below, so it can hold port 4698 next to rx4 and cannot pick up an IPv4
        // beacon by mistake.
        int rx6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
        ::setsockopt(rx6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(rx6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(4698);
        ASSERT_EQ(::bind(rx6, reinterpret_cast<sockaddr*>(&any6), sizeof any6), 0);
        ipv6_mreq m6{};
        inet_pton(AF_INET6, "ff02::2:d644", &m6.ipv6mr_multiaddr);
        m6.ipv6mr_interface = index;
        ASSERT_EQ(::setsockopt(rx6, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &m6, sizeof m6), 0) << std::strerror(errno);

        // Started from this thread, so the phone inherits the new namespace and can see lumoxb0.
        PhoneProcess phone(phoneArgs({"--id", kId, "--beacon", "--beacon-interface", "lumoxb0", "--beacon-interval",
                                      "0.1", "--name", "Beacon Phone"}));
        ASSERT_TRUE(phone.waitListening());
        // Larger than a beacon, so one that is too long shows up as a wrong size instead of being
        // cut to fit.
        std::uint8_t buf[600];
        ssize_t n = 0;
        ASSERT_TRUE(receiveBeacon(rx4, buf, sizeof buf, n)) << "no IPv4 beacon";
        expectBeacon(buf, n);
        // IPv6 starts once the link-local address has passed duplicate detection.
        ASSERT_TRUE(receiveBeacon(rx6, buf, sizeof buf, n)) << "no IPv6 beacon";
        expectBeacon(buf, n);
        ::close(rx4);
        ::close(rx6);
        EXPECT_TRUE(phone.waitForLine("beacon-sent ipv4", 2s));
        EXPECT_TRUE(phone.waitForLine("beacon-sent ipv6", 2s));
    });
    // The join has to come first: the worker writes skip, and it may be read only once the thread
    // has ended.
    worker.join();
    if (!skip.empty()) GTEST_SKIP() << skip;
}

// DNS-SD needs an Avahi daemon and a system bus: both run in a network and
// mount namespace made for this test (a private /run), with a veth pair as
// the multicast-capable link, and are stopped by the script's exit trap.
TEST(PhoneTool, PublishesTheServiceThroughAvahi) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network and mount namespace";
    if (const std::string why = test::avahiDaemonProblem(); !why.empty()) GTEST_SKIP() << why;
    for (const char* tool :
         {"/usr/bin/unshare", "/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/bin/avahi-browse"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "missing " << tool;
    test::TempDir dir;
    const std::string script = dir.file("dnssd.sh");
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The conversions are filled in order: program directory, id, then the temporary directory
        // three times. A percent sign added to the script must be doubled. The script waits up to
        // 5 s for the bus socket and 10 s for the phone to publish before it browses, and set -e
        // ends it at the first command that fails.
        std::fprintf(f, R"(set -e
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.99.0.1/24 dev v0
ip addr add 10.99.0.2/24 dev v1
ip link set v0 up
ip link set v1 up
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
PIDS=""
trap 'kill $PIDS 2>/dev/null; wait' EXIT
dbus-daemon --system --nofork --nopidfile & PIDS="$PIDS $!"
for i in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
avahi-daemon --no-drop-root --no-chroot --no-rlimits >/dev/null 2>&1 & PIDS="$PIDS $!"
'%s/lumox-phone' --id %s --control-port 4699 --dnssd </dev/null >'%s/phone.log' & PIDS="$PIDS $!"
for i in $(seq 100); do grep -q dnssd-published '%s/phone.log' && break; sleep 0.1; done
cat '%s/phone.log'
timeout 5 avahi-browse -rpt _lumoxwebcam._tcp
)",
                     LUMOX_BIN_DIR, kId, dir.path().c_str(), dir.path().c_str(), dir.path().c_str());
        std::fclose(f);
    }
    // Error output is merged in, so when a check below fails the printed text also shows what went
    // wrong in the script.
    FILE* out = ::popen(("unshare --net --mount -- bash '" + script + "' 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    ::pclose(out);
    // The phone's own log reaches this text because the script prints it before browsing.
    EXPECT_NE(text.find(std::string("dnssd-published ") + kId), std::string::npos) << text;
    // A resolved entry "=;IF;IPv4;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT": the
    // instance name is the id, the port the control port.
    bool resolved = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
        // The size check comes first because entries that are not resolved have fewer fields. The
        // port is compared as text with the --control-port given in the script.
        if (fields.size() >= 9 && fields[0] == "=" && fields[2] == "IPv4" && fields[3] == kId &&
            fields[4] == "_lumoxwebcam._tcp" && fields[8] == "4699")
            resolved = true;
    }
    EXPECT_TRUE(resolved) << text;
}

}  // namespace
}  // namespace lumox
