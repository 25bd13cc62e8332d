// The frame writer against lumox-vcam: decoded pictures (AVFrames built here)
// fitted and converted into the camera's slots in every output format, in
// section and device-call mode, checked in the PNG lumox-vcam writes and in
// the slots themselves.
#include "output/frame_writer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#ifndef _WIN32
#include <signal.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/wire.h"
#include "connection/messages.h"
#include "media/decoded_frame_pair.h"
#include "count_latch.h"
#include "decoded_frame_pair_probe.h"
#include "output/video_size_sink.h"
#include "output/preview_frame.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "stored_failure.h"
#include "temp_config.h"
#ifndef _WIN32
#include "thread_starts_fail.h"
#endif
#include "vcam_process.h"

namespace lumox {
namespace {

using Args = std::vector<std::string>;
using test::Rgb;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{220, 40, 30};
constexpr Rgb kBlue{20, 60, 210};
// The source's first rows are light: where they land shows the picture's top.
constexpr Rgb kLight{230, 230, 230};

bool near(Rgb a, Rgb b, int tolerance = 16) {
    // Light is told from red by green alone: chroma subsampling blends the
    // thin light band with the red below it.
    if (b.g == kLight.g && b.r == kLight.r) return a.g > 150;
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Puts `frame` (freed here) into decoded slot `which` and marks it ready, as
// the decoder does after decoding into it.
void putReady(DecodedFramePair& pair, AVFrame* frame, float stamp = 0.0f, int which = 0) {
    DecodedFramePairProbe::putReady(pair, std::size_t(which), frame, stamp);
    av_frame_free(&frame);
}

// One output with its frame writer, fed by hand, against a lumox-vcam.
class WriterRig {
public:
    explicit WriterRig(const Args& args, bool active = false)
        : vcam(args), active_(active), writer(output, pair, notifier, active_, &preview) {}

    bool open() {
        if (!vcam.ready() || output.openLink() != 0) return false;
        output.setStreaming(true);  // phone frames, no placeholder
        output.clearFrames();
        // A placeholder frame the output thread still had on its way must
        // not pass for the phone's: what arrives from now on is the phone's.
        // The placeholder comes about ten a second, so half a second
        // without a frame means it has stopped.
        do vcam.skipSeen();
        while (!vcam.waitFor("frame index=0", 500).empty());
        return true;
    }

    // Puts a picture into decoded slot `which` as the decoder would, and
    // hands it to the writer.
    void deliver(AVFrame* frame, float stamp, int which = 0, bool decode = true) {
        putReady(pair, frame, stamp, which);
        if (decode) written();
    }

    // The writer takes the ready picture and has written it.
    void written() {
        writer.OnFrameDecoded(false, 0.0f);
        writer.drain();
    }

    // Waits for lumox-vcam to receive a frame, then reads what it shows.
    bool shown(Picture& picture, std::string* frameLine = nullptr) {
        const std::string line = vcam.waitFor("frame index=0");
        if (line.empty()) return false;
        if (frameLine) *frameLine = line;
        const std::string path = vcam.path("shown-" + std::to_string(++snapshots_) + ".png");
        vcam.command("snapshot " + path);
        if (vcam.waitFor("png index=0").empty()) return false;
        return test::readPng(path, picture.width, picture.height, picture.rgb);
    }

    test::TempConfigHome config;
    test::VcamProcess vcam;
    test::RecordingOutputEvents events;
    test::RecordingNotifier notifier;
    DeviceTable devices;
    VideoOutput output{0, VideoFormat{640, 360, 30.0f}, events, devices};
    DecodedFramePair pair;
    PreviewFrame preview;  // what the writer feeds while active

private:
    std::atomic<bool> active_;

public:
    FrameWriter writer;

private:
    int snapshots_ = 0;
};

struct Probe {
    int x, y;
    Rgb colour;
};

struct FitCase {
    const char* name;
    Args args;
    int sourceWidth, sourceHeight;
    std::vector<Probe> probes;
};

std::vector<Probe> letterbox640x480() {
    return {{320, 59, kBlack}, {320, 60, kLight},  {320, 62, kRed}, {5, 240, kRed},
            {320, 419, kRed},  {320, 420, kBlack}, {320, 0, kBlack}};
}
std::vector<Probe> pillarbox1280x720() {
    return {{439, 360, kBlack}, {441, 360, kRed}, {838, 360, kRed}, {841, 360, kBlack},
            {0, 0, kBlack},     {600, 0, kLight}, {600, 719, kRed}};
}
std::vector<Probe> stretched(int w, int h) {
    return {{0, 0, kLight}, {w - 1, h - 1, kRed}, {w / 2, h / 2, kRed}, {2, h - 5, kRed}, {w - 1, 0, kLight}};
}

TEST(FrameWriterFitting, EveryFormatInBothModes) {
    test::TempConfigHome config;
    const FitCase cases[] = {
        {"section RGB24 letterbox", {"--open", "640x480", "--format", "0"}, 1280, 720, letterbox640x480()},
        {"section YUY2 letterbox", {"--open", "640x480", "--format", "1"}, 1280, 720, letterbox640x480()},
        {"section ARGB32 letterbox", {"--open", "640x480", "--format", "3"}, 1280, 720, letterbox640x480()},
        {"section I420 stretched", {"--open", "640x480", "--format", "2"}, 1280, 720, stretched(640, 480)},
        {"section RGB24 pillarbox", {"--open", "1280x720", "--format", "0"}, 720, 1280, pillarbox1280x720()},
        {"section YUY2 pillarbox", {"--open", "1280x720", "--format", "1"}, 720, 1280, pillarbox1280x720()},
        {"section ARGB32 bottom-up pillarbox",
         {"--open", "1280x-720", "--format", "3"},
         720,
         1280,
         pillarbox1280x720()},
        {"section I420 portrait stretched",
         {"--open", "1280x720", "--format", "2"},
         720,
         1280,
         stretched(1280, 720)},
        {"section same aspect fills", {"--open", "640x360", "--format", "1"}, 1920, 1080, stretched(640, 360)},
        {"section upscale fills", {"--open", "1920x1080", "--format", "0"}, 1280, 720, stretched(1920, 1080)},
        {"device RGB24 letterbox",
         {"--mode", "device", "--open", "640x480", "--format", "0"},
         1280,
         720,
         letterbox640x480()},
        {"device YUY2 pillarbox",
         {"--mode", "device", "--open", "1280x720", "--format", "1"},
         720,
         1280,
         pillarbox1280x720()},
        {"device protocol 2 RGB24 (bottom-up)",
         {"--mode", "device", "--protocol", "2", "--open", "640x480", "--format", "0"},
         1280,
         720,
         letterbox640x480()},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig rig(c.args);
        ASSERT_TRUE(rig.open());
        // Device-call mode with protocol 2 takes its bottom-up size from the
        // first write's reply: let the first frame through first.
        if (std::string(c.name).find("protocol 2") != std::string::npos) {
            rig.deliver(test::makeSolidFrame(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_YUV420P, kBlue), 1.0f);
            ASSERT_FALSE(rig.vcam.waitFor("frame index=0").empty());
            for (int i = 0; i < 100 && rig.output.outputHeight() != -480; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(rig.output.outputHeight(), -480);
        }
        // Top half a little different so that a flipped picture shows.
        rig.deliver(test::makeFrame(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_YUV420P,
                                    [&](int, int y) { return y < 2 ? kLight : kRed; }),
                    2.0f);
        Picture picture;
        ASSERT_TRUE(rig.shown(picture));
        const int width = rig.output.outputWidth();
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, std::abs(rig.output.outputHeight()));
        for (const Probe& probe : c.probes) {
            const Rgb got = picture.at(probe.x, probe.y);
            EXPECT_TRUE(near(got, probe.colour)) << "at (" << probe.x << "," << probe.y << ") " << describe(got)
                                                 << " wanted " << describe(probe.colour);
        }
        EXPECT_EQ(rig.notifier.sizes.back(), std::make_pair(c.sourceWidth, c.sourceHeight));
    }
}

TEST(FrameWriterRows, BottomUpRgb24LandsOnTheLastRow) {
    WriterRig rig({"--open", "640x-480", "--format", "0"});
    ASSERT_TRUE(rig.open());
    rig.deliver(test::makeFrame(640, 480, AV_PIX_FMT_YUV420P, [](int, int y) { return y < 240 ? kRed : kBlue; }),
                1.0f);
    Picture picture;
    std::string line;
    ASSERT_TRUE(rig.shown(picture, &line));
    EXPECT_EQ(test::numberField(line, "bytes"), 921'600);
    EXPECT_TRUE(near(picture.at(320, 10), kRed)) << describe(picture.at(320, 10));
    EXPECT_TRUE(near(picture.at(320, 470), kBlue)) << describe(picture.at(320, 470));
    // In the slot itself: the picture's first row is the last slot row (BGR).
    const std::uint8_t* slot = rig.output.frameSlot(int(test::numberField(line, "slot"))).data();
    const std::uint8_t* lastRow = slot + 479 * 1920;
    EXPECT_TRUE(near(Rgb{lastRow[2], lastRow[1], lastRow[0]}, kRed));
    EXPECT_TRUE(near(Rgb{slot[2], slot[1], slot[0]}, kBlue));
}

TEST(FrameWriterSlots, DecodedSlotWithTheSmallerStampGoesFirst) {
    WriterRig rig({"--open", "640x360", "--format", "0"});
    ASSERT_TRUE(rig.open());
    rig.vcam.command("hold");
    ASSERT_FALSE(rig.vcam.waitFor("ok hold").empty());
    rig.deliver(test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed), 5.0f, 0, false);
    rig.deliver(test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kBlue), 5.0f, 1, false);
    rig.written();
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 1), SlotState::kFree);  // equal stamps: slot 1 first
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kReady);
    const std::uint8_t* data = rig.output.frameSlot(0).data();
    EXPECT_TRUE(near(Rgb{data[2], data[1], data[0]}, kBlue));
    rig.written();
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);
}

TEST(FrameWriterSlots, SectionSlotsReplaceTheOlderFrameWhenBothAreReady) {
    WriterRig rig({"--open", "640x360", "--format", "1"});
    ASSERT_TRUE(rig.open());
    rig.vcam.command("hold");
    ASSERT_FALSE(rig.vcam.waitFor("ok hold").empty());
    rig.deliver(test::makeSolidFrame(320, 180, AV_PIX_FMT_YUV420P, kRed), 1.0f);
    rig.deliver(test::makeSolidFrame(320, 180, AV_PIX_FMT_YUV420P, kRed), 2.0f);
    EXPECT_FLOAT_EQ(rig.output.frameSlot(0).stamp(), 1.0f);
    EXPECT_FLOAT_EQ(rig.output.frameSlot(1).stamp(), 2.0f);
    rig.deliver(test::makeSolidFrame(320, 180, AV_PIX_FMT_YUV420P, kRed), 3.0f);
    EXPECT_FLOAT_EQ(rig.output.frameSlot(0).stamp(), 3.0f);
    EXPECT_FLOAT_EQ(rig.output.frameSlot(1).stamp(), 2.0f);
    EXPECT_TRUE(rig.output.frameSlot(0).ready() && rig.output.frameSlot(1).ready());
    EXPECT_EQ(rig.output.frameSlot(0).byteCount(), 640u * 360 * 2);
    // The driver consumes both, older first, and clears `ready`.
    rig.vcam.command("consume");
    EXPECT_EQ(test::numberField(rig.vcam.waitFor("frame index=0"), "slot"), 1);
    EXPECT_EQ(test::numberField(rig.vcam.waitFor("frame index=0"), "slot"), 0);
    // The driver reports a frame as it takes it and clears `ready` right after,
    // so the flags are read until that has happened (or a second has passed).
    std::string slots;
    for (int attempt = 0; attempt < 20; ++attempt) {
        rig.vcam.command("slots");
        slots = rig.vcam.waitFor("slots index=0");
        if (test::field(slots, "ready0") == "0" && test::field(slots, "ready1") == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::field(slots, "ready0"), "0");
    EXPECT_EQ(test::field(slots, "ready1"), "0");
}

// The decoder's slot comes back as soon as the picture is handed on, while
// the writer's thread still waits for the frame-slot mutex (lumox-vcam holds
// it until told to let go, within the writer's 1000 ms); the next picture is
// handed on too, and both are written, in order, once the mutex is free.
// Device-call mode, where the writer takes that mutex (a section slot is
// chosen without it), with no application, so the idle output thread leaves
// the in-process slots as written: 640 x 360 RGB24.
TEST(FrameWriterSlots, PicturesAreWrittenOnTheWritersThreadInOrderWhileTheDecoderGoesOn) {
    WriterRig rig({"--mode", "device"});
    ASSERT_TRUE(rig.open());
    // Made before the mutex is taken: between the lock and the unlock only
    // the hand-offs run, well within the writer's wait.
    AVFrame* red = test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed);
    AVFrame* blue = test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kBlue);
    rig.vcam.command("lock until-unlock");
    ASSERT_FALSE(rig.vcam.waitFor("locked index=0").empty());
    rig.deliver(red, 1.0f, 0, false);
    rig.writer.OnFrameDecoded(false, 0.0f);
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);  // the decoder may fill it again
    EXPECT_FALSE(rig.output.frameSlot(0).ready());                           // not yet written
    rig.deliver(blue, 2.0f, 1, false);
    rig.writer.OnFrameDecoded(false, 0.0f);
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 1), SlotState::kFree);
    rig.vcam.command("unlock");
    rig.writer.drain();
    EXPECT_EQ(test::storedFailure(), "<absent>");
    const vdev::SlotRef first = rig.output.frameSlot(0);
    const vdev::SlotRef second = rig.output.frameSlot(1);
    ASSERT_TRUE(first.ready() && second.ready());
    EXPECT_FLOAT_EQ(first.stamp(), 1.0f);
    EXPECT_FLOAT_EQ(second.stamp(), 2.0f);
    // RGB24 is blue, green, red.
    EXPECT_GT(first.data()[2], 0xC0);
    EXPECT_GT(second.data()[0], 0xC0);
}

// A live stream: no packet waits behind the picture, so there is nothing to
// overlap and the decoder's thread writes it itself, after the picture it
// handed on before (held on the writer's thread by the driver's mutex): both
// are in their slots, in order, when OnFrameDecoded returns.
TEST(FrameWriterSlots, WithNoPacketWaitingTheDecodersThreadWritesAfterWhatItHandedOn) {
    // As above: device-call mode with no application, 640 x 360 RGB24.
    WriterRig rig({"--mode", "device"});
    ASSERT_TRUE(rig.open());
    AVFrame* red = test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed);
    AVFrame* blue = test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kBlue);
    rig.vcam.command("lock until-unlock");
    ASSERT_FALSE(rig.vcam.waitFor("locked index=0").empty());
    rig.deliver(red, 1.0f, 0, false);
    rig.writer.OnPacketsWaiting(true);
    rig.writer.OnFrameDecoded(false, 0.0f);
    EXPECT_FALSE(rig.output.frameSlot(0).ready());  // handed on, held by the mutex
    rig.deliver(blue, 2.0f, 1, false);
    rig.writer.OnPacketsWaiting(false);
    rig.vcam.command("unlock");
    rig.writer.OnFrameDecoded(false, 0.0f);
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 1), SlotState::kFree);
    const vdev::SlotRef first = rig.output.frameSlot(0);
    const vdev::SlotRef second = rig.output.frameSlot(1);
    ASSERT_TRUE(first.ready() && second.ready());
    EXPECT_FLOAT_EQ(first.stamp(), 1.0f);
    EXPECT_FLOAT_EQ(second.stamp(), 2.0f);
    EXPECT_GT(second.data()[0], 0xC0);  // blue
    EXPECT_EQ(test::storedFailure(), "<absent>");
}

// A writer that could not start its thread writes on the decoder's thread:
// the picture is in the slot when OnFrameDecoded returns.
TEST(FrameWriterSlots, WithoutItsThreadTheWriterWritesOnTheDecodersThread) {
#ifdef _WIN32
    GTEST_SKIP() << "thread starts are made to fail through glibc's default thread attributes";
#else
    WriterRig rig({"--open", "640x360", "--format", "1"});
    ASSERT_TRUE(rig.open());
    rig.vcam.command("hold");
    ASSERT_FALSE(rig.vcam.waitFor("ok hold").empty());
    std::atomic<bool> inactive{false};
    std::unique_ptr<FrameWriter> writer;
    {
        test::ThreadStartsFail noThreads;
        ASSERT_TRUE(noThreads.active());
        writer = std::make_unique<FrameWriter>(rig.output, rig.pair, rig.notifier, inactive, nullptr);
    }
    rig.deliver(test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kBlue), 1.0f, 0, false);
    writer->OnFrameDecoded(false, 0.0f);
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);
    ASSERT_TRUE(rig.output.frameSlot(0).ready());
    EXPECT_FLOAT_EQ(rig.output.frameSlot(0).stamp(), 1.0f);
    EXPECT_GT(rig.output.frameSlot(0).data()[1], 0xC0);
#endif
}

TEST(FrameWriterSlots, DeviceCallModeSendsReadySlotsInStampOrder) {
    test::TempConfigHome config;
    // No application on a protocol-100 camera: the output thread stays idle
    // and the ticks are run here.
    WriterRig rig({"--mode", "device"});
    ASSERT_TRUE(rig.open());
    // The frames are made up here, 100 and 200 bytes, not of the camera's format.
    rig.vcam.expectViolation("frame-size");
    const vdev::SlotRef slot0 = rig.output.inProcessSlot(0);
    const vdev::SlotRef slot1 = rig.output.inProcessSlot(1);
    // The camera's format without an application: 640 x 360 RGB24. Slot 1
    // holds a frame of another size (written before the driver changed its
    // format), which is dropped, not sent.
    constexpr std::uint32_t kFrameBytes = 640 * 360 * 3;
    slot0.setByteCount(kFrameBytes);
    slot1.setByteCount(640 * 360 * 2);
    slot0.setStamp(4.0f);
    slot1.setStamp(5.0f);
    slot0.setReady(true);
    slot1.setReady(true);
    EXPECT_TRUE(rig.output.produceFrame());
    EXPECT_EQ(test::numberField(rig.vcam.waitFor("frame index=0"), "size"), kFrameBytes);  // the older first
    EXPECT_FALSE(slot0.ready());
    EXPECT_TRUE(rig.output.produceFrame());
    EXPECT_FALSE(slot1.ready());
    EXPECT_TRUE(rig.vcam.waitFor("frame index=0", 300).empty());  // dropped
    // Nothing ready: two bounded waits for the frame event, then false.
    EXPECT_FALSE(rig.output.produceFrame());
    // The driver holds the frame-slot mutex: the tick gives up after 1000 ms.
    slot0.setReady(true);
    rig.vcam.command("lock until-unlock");
    ASSERT_FALSE(rig.vcam.waitFor("locked index=0").empty());
    EXPECT_FALSE(rig.output.produceFrame());
    EXPECT_EQ(test::storedFailure(), "we:s:566");
    EXPECT_TRUE(slot0.ready());
    rig.vcam.command("unlock");
}

TEST(FrameWriterSlots, DeviceCallModeDropsFramesWhenNoSlotIsFree) {
    WriterRig rig({"--mode", "device"});
    ASSERT_TRUE(rig.open());
    rig.output.inProcessSlot(0).setReady(true);
    rig.output.inProcessSlot(1).setReady(true);
    rig.deliver(test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed), 9.0f);
    EXPECT_NE(rig.output.inProcessSlot(0).stamp(), 9.0f);
    EXPECT_NE(rig.output.inProcessSlot(1).stamp(), 9.0f);
    EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);
}

TEST(FrameWriterFailures, MutexTimeoutUnknownFormatAndDecodingError) {
    test::TempConfigHome config;
    {
        // No application: the output thread stays idle and never waits for
        // the mutex itself, so its own time-out (566) cannot come after the
        // writer's and replace it in the record.
        WriterRig rig({"--mode", "device"}, true);
        ASSERT_TRUE(rig.open());
        rig.preview.pending.store(false);
        AVFrame* red = test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed);
        rig.vcam.command("lock until-unlock");
        ASSERT_FALSE(rig.vcam.waitFor("locked index=0").empty());
        rig.deliver(red, 1.0f);
        EXPECT_EQ(test::storedFailure(), "we:s:606");
        EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);
        EXPECT_FALSE(rig.output.inProcessSlot(0).ready());
        rig.vcam.command("unlock");
        EXPECT_TRUE(rig.preview.pending.load());  // the preview is still fed
    }
    {
        WriterRig rig({"--mode", "device", "--open", "640x480", "--format", "1"}, true);
        ASSERT_TRUE(rig.open());
        // A decoding error clears both slots; YUY2 black is 00 80 00 80.
        rig.output.inProcessSlot(1).setReady(true);
        std::memset(rig.output.inProcessSlot(0).data(), 0x55, 64);
        rig.writer.OnFrameDecoded(true, 0.0f);
        // The output thread may have claimed slot 1 to send it before the
        // clear, which then waits for the send; one more tick (the ticks
        // exclude each other) comes after that send.
        rig.output.produceFrame();
        const std::uint8_t* data = rig.output.inProcessSlot(0).data();
        const std::uint8_t pattern[4] = {0x00, 0x80, 0x00, 0x80};
        // Black up to the frame's last pixel pair.
        for (std::size_t offset : {std::size_t(0), std::size_t(4096), std::size_t(640 * 480 * 2 - 4)})
            EXPECT_EQ(std::memcmp(data + offset, pattern, 4), 0) << offset;
        EXPECT_FALSE(rig.output.inProcessSlot(1).ready());
    }
    {
        WriterRig rig({"--open", "640x480", "--raw-format", "7"});
        ASSERT_TRUE(rig.open());
        ASSERT_EQ(rig.output.outputFormat(), pixelFormatOf(7));
        rig.deliver(test::makeSolidFrame(640, 480, AV_PIX_FMT_YUV420P, kRed), 1.0f);
        EXPECT_EQ(test::storedFailure(), "we:qc:812");
        EXPECT_EQ(DecodedFramePairProbe::state(rig.pair, 0), SlotState::kFree);
        EXPECT_FALSE(rig.output.frameSlot(0).ready());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rig.vcam.count("frame index=0"), 0u);
    }
}

// An active writer with its preview and no camera, fed by hand as the
// decoder feeds it: each picture replaces the one in decoded slot 0.
struct PreviewRig {
    PreviewRig() { active.store(true); }

    void deliver(AVFrame* frame) {
        putReady(pair, frame);
        writer.OnFrameDecoded(false, 0.0f);
        writer.drain();
    }

    // Whether the converted picture is width x height and, at its last pixel,
    // of the colour given.
    ::testing::AssertionResult shows(int width, int height, Rgb colour) const {
        if (!preview.pending.load() || preview.width != width || preview.height != height)
            return ::testing::AssertionFailure() << "shown " << preview.width << "x" << preview.height;
        const std::uint8_t* last = preview.pixels + (std::size_t(width) * std::size_t(height) - 1) * 4;
        const Rgb shown{last[2], last[1], last[0]};
        if (!near(shown, colour)) return ::testing::AssertionFailure() << "last pixel " << describe(shown);
        return ::testing::AssertionSuccess();
    }

    bool sourceShared() { return DecodedFramePairProbe::shared(pair, 0); }

    test::TempConfigHome config;
    test::RecordingOutputEvents events;
    test::RecordingNotifier notifier;
    test::PrivateDeviceDir dir;
    DeviceTable devices;
    VideoOutput output{0, VideoFormat{640, 360, 30.0f}, events, devices};  // not opened: preview only
    DecodedFramePair pair;
    std::atomic<bool> active{false};
    PreviewFrame preview;
    FrameWriter writer{output, pair, notifier, active, &preview};
};

TEST(FrameWriterPreview, ActiveInstanceFeedsThePreview) {
    PreviewRig rig;
    rig.active.store(false);
    PreviewFrame& preview = rig.preview;
    preview.pending.store(false);
    rig.deliver(test::makeSolidFrame(640, 480, AV_PIX_FMT_YUV420P, kRed));
    EXPECT_FALSE(preview.pending.load());  // inactive: no preview

    struct Case {
        int width, height, previewWidth, previewHeight, format;
    };
    const Case cases[] = {
        {3840, 2160, 1920, 1080, AV_PIX_FMT_YUV420P},
        {2160, 3840, 2160, 3840, AV_PIX_FMT_YUV420P},
        {1280, 720, 1280, 720, AV_PIX_FMT_YUVJ420P},
    };
    rig.active.store(true);
    for (const Case& c : cases) {
        preview.pending.store(false);
        rig.deliver(test::makeSolidFrame(c.width, c.height, c.format, kRed));
        ASSERT_TRUE(preview.pending.load());  // converted by the writer
        EXPECT_EQ(preview.width, c.previewWidth);
        EXPECT_EQ(preview.height, c.previewHeight);
        const std::uint8_t* last =
            preview.pixels + (std::size_t(c.previewWidth) * std::size_t(c.previewHeight) - 1) * 4;
        EXPECT_TRUE(near(Rgb{last[2], last[1], last[0]}, kRed));
        EXPECT_EQ(last[3], 255);
        EXPECT_EQ(rig.notifier.sizes.back(), std::make_pair(c.width, c.height));
    }
    // While the renderer has not drawn the last picture, it is left alone and
    // the new one is dropped; once it has, the next one is shown.
    rig.deliver(test::makeSolidFrame(320, 240, AV_PIX_FMT_YUV420P, kBlue));
    EXPECT_EQ(preview.width, 1280);
    preview.pending.store(false);
    EXPECT_FALSE(preview.pending.load());
    rig.deliver(test::makeSolidFrame(320, 240, AV_PIX_FMT_YUV420P, kBlue));
    ASSERT_TRUE(preview.pending.load());
    EXPECT_EQ(preview.width, 320);
    EXPECT_EQ(preview.height, 240);
}

// The preview keeps no reference: once converted, the decoder may write into
// the picture again, and the pixels shown are the preview's own.
TEST(FrameWriterPreview, ConvertedPictureIsThePreviewsOwn) {
    PreviewRig rig;
    rig.deliver(test::makeSolidFrame(640, 480, AV_PIX_FMT_YUV420P, kRed));
    EXPECT_FALSE(rig.sourceShared());
    EXPECT_TRUE(rig.shows(640, 480, kRed));
    rig.preview.pending.store(false);
    rig.deliver(test::makeSolidFrame(1280, 720, AV_PIX_FMT_YUV420P, kBlue));
    EXPECT_TRUE(rig.shows(1280, 720, kBlue));
}

// Two writers offer at once (the active instance has just changed): one
// converts, the other's picture is dropped, and the picture shown is whole,
// all of one colour.
TEST(FrameWriterPreview, TwoWritersOfferingAtOnceLeaveOneWholePicture) {
    PreviewFrame preview;
    AVFrame* red = test::makeSolidFrame(1920, 1080, AV_PIX_FMT_YUV420P, kRed);
    AVFrame* blue = test::makeSolidFrame(1920, 1080, AV_PIX_FMT_YUV420P, kBlue);
    for (int round = 0; round < 20; ++round) {
        preview.pending.store(false);
        test::CountLatch start(2);
        bool converted[2] = {false, false};
        std::thread first([&] {
            start.arriveAndWait();
            converted[0] = preview.offer(*red, AV_PIX_FMT_YUV420P);
        });
        std::thread second([&] {
            start.arriveAndWait();
            converted[1] = preview.offer(*blue, AV_PIX_FMT_YUV420P);
        });
        first.join();
        second.join();
        ASSERT_NE(converted[0], converted[1]) << "round " << round;
        ASSERT_TRUE(preview.pending.load());
        const Rgb colour = converted[0] ? kRed : kBlue;
        for (std::size_t pixel : {std::size_t(0), std::size_t(960 * 540), std::size_t(1920 * 1080 - 1)}) {
            const std::uint8_t* p = preview.pixels + pixel * 4;
            ASSERT_TRUE(near(Rgb{p[2], p[1], p[0]}, colour)) << "round " << round << " pixel " << pixel;
        }
    }
    av_frame_free(&red);
    av_frame_free(&blue);
}

}  // namespace
}  // namespace lumox

namespace lumox {
namespace {

#ifndef _WIN32
// True once a thread of this process is inside send(): with the driver
// stopped, the output thread blocks there half-way through a frame.
bool aThreadIsSending() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (syscall >> number && number == SYS_sendto) return true;
    }
    return false;
}

// Latch: the output thread is copying a frame out of an in-process slot to
// the driver (held mid-copy by stopping the driver) when the slots are
// cleared, as a phone that disconnects clears them. The frame the driver gets
// is the whole picture; the clear happens once the slot is free again.
TEST(FrameWriterSlots, ClearingWhileASlotIsBeingSentWaitsForTheSend) {
    WriterRig rig({"--mode", "device", "--open", "1920x1080", "--format", "1"});
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(kill(rig.vcam.pid(), SIGSTOP), 0);
    rig.deliver(test::makeSolidFrame(1920, 1080, AV_PIX_FMT_YUV420P, kRed), 1.0f);
    bool sending = false;
    for (int i = 0; i < 500 && !(sending = aThreadIsSending()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    rig.output.clearFrames();
    ASSERT_EQ(kill(rig.vcam.pid(), SIGCONT), 0);
    ASSERT_TRUE(sending) << "the frame never went out";
    Picture picture;
    ASSERT_TRUE(rig.shown(picture));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{960, 540}, std::pair{1919, 1079}})
        EXPECT_TRUE(near(picture.at(x, y), kRed)) << x << "," << y << " " << describe(picture.at(x, y));
    // The clear was not lost: once the send is over, the writer can have both
    // slots again (taking them synchronises with the clear), empty and black.
    const auto hold = rig.output.holdLink();
    for (int which = 0; which < 2; ++which) {
        vdev::SlotRef slot;
        for (int i = 0; i < 300 && !(slot = rig.output.chooseFrameSlot(failure::kWriteMutex)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(slot) << "slot " << which << " never came free";
        EXPECT_EQ(slot.byteCount(), 0u);
        const std::uint8_t* last = slot.data() + 1920 * 1080 * 2 - 4;
        EXPECT_EQ(last[0], 0x00);
        EXPECT_EQ(last[1], 0x80);
    }
}
#endif  // the driver is held mid-call with SIGSTOP and the send seen in /proc: Linux only

// The writer's thread holds its second picture inside the size report (the
// last step of a write) while a FrameTiming goes out: that message still
// describes the first picture, its start delay with its own duration; once
// the second is written the next one describes the second.
TEST(FrameWriterTiming, EachFrameTimingDescribesOnePicture) {
    WriterRig rig({"--open", "640x360", "--format", "1"});
    ASSERT_TRUE(rig.open());

    class HeldSecondReport : public VideoSizeSink {
    public:
        void ReportVideoSize(std::int32_t, std::int32_t) override {
            if (++reports_ != 2) return;
            entered.countDown();
            release.wait();
        }
        test::CountLatch entered{1};
        test::CountLatch release{1};

    private:
        std::atomic<int> reports_{0};
    };
    struct Timing {
        float stamp, startDelay, duration;
    };
    std::mutex sentMutex;
    std::vector<Timing> sent;
    auto record = [&](const void* bytes, std::size_t length) {
        const auto* m = static_cast<const std::uint8_t*>(bytes);
        if (length != msg::kFrameTimingSize) return false;
        std::lock_guard lock(sentMutex);
        sent.push_back(Timing{wire::bitsToFloat(wire::loadU32(m + 4)), wire::bitsToFloat(wire::loadU32(m + 8)),
                              wire::bitsToFloat(wire::loadU32(m + 12))});
        return true;
    };
    HeldSecondReport sizes;
    std::atomic<bool> inactive{false};
    FrameWriter writer(rig.output, rig.pair, sizes, inactive, nullptr, record);

    writer.OnFrameTiming(0.0f);
    putReady(rig.pair, test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kRed), 1.0f);
    writer.OnFrameDecoded(false, 0.0f);
    writer.drain();
    writer.OnFrameTiming(1.0f);  // describes the first picture
    putReady(rig.pair, test::makeSolidFrame(640, 360, AV_PIX_FMT_YUV420P, kBlue), 2.0f);
    writer.OnFrameDecoded(false, 0.0f);
    sizes.entered.wait();        // the second picture is half-way through its write
    writer.OnFrameTiming(2.0f);  // still the first picture
    sizes.release.countDown();
    writer.drain();
    writer.OnFrameTiming(3.0f);  // the second picture

    std::lock_guard lock(sentMutex);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].startDelay, 0.0f);  // nothing written yet
    EXPECT_EQ(sent[0].duration, 0.0f);
    EXPECT_GT(sent[1].duration, 0.0f);
    EXPECT_EQ(sent[2].startDelay, sent[1].startDelay);
    EXPECT_EQ(sent[2].duration, sent[1].duration);
    EXPECT_NE(sent[3].startDelay, sent[1].startDelay);
    EXPECT_GT(sent[3].duration, 0.0f);
}

}  // namespace
}  // namespace lumox
