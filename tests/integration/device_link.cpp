// The device link of VideoOutput against lumox-vcam: open results and their
// failure records, section and device-call mode, the activity check, driver
// controls, format following and close.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "eventually.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "platform/kernel.h"
#ifndef _WIN32
#include "platform/posix/device_protocol.h"
#endif
#include "stored_failure.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

using Args = std::vector<std::string>;
using test::eventually;

// The format the outputs in these tests start from. Where the driver asks for no format, the
// tables below expect 640 x 360 at 30 again, written out as literals, so a change here has to be
// carried into them.
const VideoFormat kInitial{640, 360, 30.0f};

// One row of the open table: the arguments the driver is started with, and what must hold after
// openLink: its return value, the stored failure record and whether the section is mapped.
struct OpenCase {
    const char* name;
    Args args;
    std::int32_t result;
    // Compared as text with storedFailure(). Rows that expect result 0 expect "<absent>" here, so
    // a successful open must leave no record behind.
    const char* record;
    // Independent of the result: the row "section, microphone not ready" expects -5 and still a
    // mapped section, while successful device-call rows expect none.
    bool section;
};

// Under Wine the relay driver's devices are installed whatever lumox-vcam.exe
// serves: a device it does not serve opens, and its query fails. (A driver
// that is not installed at all: win_engine_host.)
#ifdef _WIN32
constexpr std::int32_t kNoMicrophoneResult = VideoOutput::kMicrophoneQueryFailed;
// The same record as in the row "microphone query fails", because here a device that is not served
// gets as far as its query.
constexpr const char* kNoMicrophoneRecord = "we:s:259";
constexpr std::int32_t kNoCameraResult = VideoOutput::kCameraQueryFailed;
constexpr const char* kNoCameraRecord = "we:s:296";
#else
// Without the relay driver a device that is not served cannot be opened at all, so the open result
// is expected instead of the query result, with a record of its own.
constexpr std::int32_t kNoMicrophoneResult = VideoOutput::kMicrophoneOpenFailed;
constexpr const char* kNoMicrophoneRecord = "we:s.C0E2D0:249";
constexpr std::int32_t kNoCameraResult = VideoOutput::kCameraOpenFailed;
constexpr const char* kNoCameraRecord = "we:s.C0E2D0:285";
#endif

TEST(DeviceLinkOpen, ResultCodesAndRecords) {
    test::TempConfigHome config;
    const OpenCase cases[] = {
        {"section mode", {}, 0, "<absent>", true},
        {"device-call protocol 100", {"--mode", "device"}, 0, "<absent>", false},
        {"device-call protocol 2", {"--mode", "device", "--protocol", "2"}, 0, "<absent>", false},
        {"section of another version", {"--mode", "device", "--section-version", "5"}, 0, "<absent>", false},
        {"no microphone", {"--no-microphone"}, kNoMicrophoneResult, kNoMicrophoneRecord, false},
        {"microphone query fails", {"--fail-mic-query"}, -2, "we:s:259", false},
        {"no section, no camera", {"--mode", "device", "--no-camera"}, kNoCameraResult, kNoCameraRecord, false},
        {"camera query fails", {"--mode", "device", "--fail-camera-query"}, -4, "we:s:296", false},
        {"section, microphone not ready", {"--mic-status", "0"}, -5, "we:s:278", true},
        {"device-call, microphone not ready", {"--mode", "device", "--mic-status", "3"}, -5, "we:s:318", false},
        {"device-call, unknown protocol", {"--mode", "device", "--protocol", "7"}, -5, "we:s:318", false},
        {"camera protocol below 2", {"--mode", "device", "--protocol", "1"}, -6, "we:s:302", false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and declared before the driver and the output, so it is destroyed
        // after both of them.
        test::TempConfigHome config;
        test::VcamProcess vcam(c.args);
        // A failed ASSERT returns from the whole test, so a driver that does not come up also
        // skips the remaining rows. The EXPECT checks further down let the loop go on.
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        // The output reports into `events` and works with `devices`, so both are declared before
        // it: locals are destroyed in reverse order, and the output goes first.
        VideoOutput output(0, kInitial, events, devices);
        EXPECT_EQ(output.openLink(), c.result);
        EXPECT_EQ(test::storedFailure(), c.record);
        EXPECT_EQ(output.sectionMapped(), c.section);
        output.closeLink();
        // A failed microphone query closes the handle without a close call.
        if (c.result != -1 && c.result != -2) {
            // Expected for the rows that fail at the camera or later as well as for the successful
            // ones, since the microphone was already open by then. waitFor returns an empty string
            // when the line does not come.
            EXPECT_FALSE(vcam.waitFor("mic-close index=0").empty());
        }
    }
}

#ifndef _WIN32
// Takes the name of a kernel object away from the driver's and puts an object
// there that never becomes usable (never sized or initialised), as an object
// the system refuses to create or open would be.
void spoilKernelObject(const std::string& name) {
    // Rebuilds the shared-memory name the platform layer uses, with each backslash turned into a
    // dot: scope "s" and name "a\b" give "/lumox-s-a.b". If the two ways of building the name
    // drift apart, the test spoils an object that nobody opens.
    std::string shmName = "/lumox-" + platform::devproto::deviceScope() + "-";
    for (char c : name) shmName += c == '\\' ? '.' : c;
    platform::removeKernelObject(name);
    // O_EXCL makes the creation fail while the name still exists, so the check below also notices
    // a removal that did not work. A new shared-memory object has length zero and is left that
    // way.
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Closing the descriptor does not remove the name: the zero-length object stays there for
    // openLink to find.
    close(fd);
}

// Both cases end in the same result, so the record is what tells them apart: 195 for the mutex,
// 196 for the event.
TEST(DeviceLinkOpen, KernelObjectThatCannotBeHadIsAnOpenError) {
    const std::pair<const char*, const char*> cases[] = {
        {vdev::mutexName(0), "we:s:195"},
        {vdev::eventName(0), "we:s:196"},
    };
    for (const auto& [name, record] : cases) {
        SCOPED_TRACE(name);
        test::TempConfigHome config;
        test::VcamProcess vcam({"--mode", "device"});
        ASSERT_TRUE(vcam.ready());
        // Has to come after ready(), when the driver has its objects under these names, and before
        // openLink, which looks them up.
        spoilKernelObject(name);
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        EXPECT_EQ(output.openLink(), VideoOutput::kOutOfResources);
        EXPECT_EQ(test::storedFailure(), record);
        output.closeLink();
    }
}
#endif  // Windows: the driver's named objects cannot be taken from it while it holds them

// An open that stops at the microphone or the camera keeps the frame-slot
// mutex: a frame still goes into an in-process slot (none reaches the
// driver) until the link is closed.
TEST(DeviceLinkOpen, AnOpenThatStopsEarlyKeepsTheInProcessSlots) {
    const std::pair<Args, std::int32_t> cases[] = {
        {{"--no-microphone"}, kNoMicrophoneResult},
        {{"--mode", "device", "--no-camera"}, kNoCameraResult},
        {{"--mode", "device", "--fail-camera-query"}, VideoOutput::kCameraQueryFailed},
    };
    for (const auto& [args, result] : cases) {
        SCOPED_TRACE(args.back());
        test::TempConfigHome config;
        test::VcamProcess vcam(args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), result);
        {
            // The hold covers choosing, publishing and checking the slot. The inner block ends it
            // before closeLink is called.
            const auto hold = output.holdLink();
            const vdev::SlotRef slot = output.chooseFrameSlot(failure::kWriteMutex);
            ASSERT_TRUE(slot);
            // Comparing the data pointers proves which slot was chosen: the first in-process one,
            // not memory shared with the driver.
            EXPECT_EQ(slot.data(), output.inProcessSlot(0).data());
            output.publishFrame(slot, 64, 1.0f);
            EXPECT_TRUE(output.frameSlot(0).ready());
        }
        output.closeLink();
        const auto hold = output.holdLink();
        // With the link closed the same call gives an empty SlotRef, which tests false. Callers
        // therefore have to test the slot before they write to it.
        EXPECT_FALSE(output.chooseFrameSlot(failure::kWriteMutex));
    }
}

TEST(DeviceLinkOpen, MicrophoneAndCameraAreOpenedAndClosedInOrder) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--mode", "device"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    {
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        EXPECT_EQ(vcam.waitFor("mic-open"), "mic-open index=0 word=1 instance=0");
        EXPECT_EQ(vcam.waitFor("camera-open"), "camera-open index=0 word=100 instance=0");
    }  // the destructor closes (Windows: handle-close lines between, no index)
    // The pattern fits the close lines of both devices, and each waitFor goes on after the line
    // the one before returned. The two calls thus check the order: camera first, then microphone,
    // the reverse of the opening.
    EXPECT_EQ(vcam.waitFor("-close index="), "camera-close index=0 word=100 instance=0");
    EXPECT_EQ(vcam.waitFor("-close index="), "mic-close index=0");
}

TEST(DeviceLinkOpen, SectionModeTakesTheRequestedFormat) {
    test::TempConfigHome config;
    struct Case {
        Args args;
        OutputFormat expected;
    };
    // The last row is refused as a whole: 4000 x 4000 in RGB24 needs 48,000,000 bytes, and the
    // expected result falls back to YUY2 as well as to 640 x 360, not just to a smaller size. A
    // negative height, as in 640x-480, is kept with its sign.
    const Case cases[] = {
        {{}, {640, 360, 30.0f, PixelFormat::kYuy2}},  // nobody asked: 640 x 360, YUY2
        {{"--open", "1280x720", "--format", "0", "--fps", "15"}, {1280, 720, 15.0f, PixelFormat::kRgb24}},
        {{"--open", "640x-480", "--format", "3"}, {640, -480, 30.0f, PixelFormat::kArgb32}},
        {{"--open", "4000x4000", "--format", "0"}, {640, 360, 30.0f, PixelFormat::kYuy2}},  // would not fit a slot
    };
    for (const Case& c : cases) {
        test::TempConfigHome config;
        test::VcamProcess vcam(c.args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        EXPECT_TRUE(output.sectionMapped());
        EXPECT_EQ(output.outputWidth(), c.expected.width);
        EXPECT_EQ(output.outputHeight(), c.expected.height);
        EXPECT_FLOAT_EQ(output.outputFps(), c.expected.fps);
        EXPECT_EQ(output.outputFormat(), c.expected.format);
        EXPECT_EQ(vcam.waitFor("attached"), "attached index=0 value=1");
        output.closeLink();
        // The driver sees the flag go from 1 to 0 at closeLink. The wait for value=1 above has
        // already used up the first line, so this one must find a later line.
        EXPECT_EQ(vcam.waitFor("attached"), "attached index=0 value=0");
    }
}

TEST(DeviceLinkOpen, DeviceCallModeTakesTheQueryReply) {
    test::TempConfigHome config;
    struct Case {
        Args args;
        OutputFormat expected;
    };
    // With no size in the reply the format is RGB24 here, whereas section mode falls back to YUY2.
    const Case cases[] = {
        {{"--mode", "device"}, {640, 360, 30.0f, PixelFormat::kRgb24}},  // width 0 in the reply
        {{"--mode", "device", "--open", "1280x720", "--format", "1", "--fps", "25"},
         {1280, 720, 25.0f, PixelFormat::kYuy2}},
        {{"--mode", "device", "--open", "320x240", "--format", "0", "--fps", "60"},
         {320, 240, 60.0f, PixelFormat::kRgb24}},
    };
    for (const Case& c : cases) {
        test::VcamProcess vcam(c.args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        EXPECT_FALSE(output.sectionMapped());
        EXPECT_EQ(output.outputWidth(), c.expected.width);
        EXPECT_EQ(output.outputHeight(), c.expected.height);
        // A tolerance instead of the exact comparison of section mode: a rate that comes back as
        // 59.995 for 60 still passes.
        EXPECT_NEAR(output.outputFps(), c.expected.fps, 0.01f);
        EXPECT_EQ(output.outputFormat(), c.expected.format);
    }
}

TEST(DeviceLinkOpen, OtherInstancesUseTheTableFilledByInstanceZero) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--instances", "3", "--mode", "device"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;  // shared, as the instances of one process share it
    VideoOutput first(0, kInitial, events, devices);
    // Instance 0 has to open first, because its open fills `devices`. Instance 2 then opens while
    // it is still open and without instance 1 ever being opened, so the indexes in use need not be
    // consecutive.
    ASSERT_EQ(first.openLink(), 0);
    VideoOutput third(2, kInitial, events, devices);
    EXPECT_EQ(third.openLink(), 0);
    EXPECT_FALSE(vcam.waitFor("camera-open index=2 word=100 instance=2").empty());
}

TEST(DeviceLinkActivity, FollowsTheApplication) {
    test::TempConfigHome config;
    struct Case {
        const char* name;
        Args args;
        // Also the state expected again after the application has closed the camera, so activity
        // must not stick. For protocol 2 it is true, and the three checks of that row all expect
        // true.
        bool idle;    // with no application
        bool opened;  // once an application has the camera
    };
    const Case cases[] = {
        {"section, capability 2", {}, false, true},
        {"section, capability 1", {"--capability", "1"}, false, true},
        {"protocol 100", {"--mode", "device"}, false, true},
        {"protocol 2 is always active", {"--mode", "device", "--protocol", "2"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VcamProcess vcam(c.args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        EXPECT_EQ(output.isCameraActive(), c.idle);
        vcam.command("open 640 480 1 30");
        // A command is handled by another process. Waiting for its log line makes sure the driver
        // has changed state before isCameraActive is asked; otherwise the answer could still
        // describe the state before.
        ASSERT_FALSE(vcam.waitFor("application index=0").empty());
        EXPECT_EQ(output.isCameraActive(), c.opened);
        vcam.command("close");
        ASSERT_FALSE(vcam.waitFor("application index=0 none").empty());
        EXPECT_EQ(output.isCameraActive(), c.idle);
    }
}

TEST(DeviceLinkActivity, AVanishedDriverFailsCleanly) {
    test::TempConfigHome config;
    test::RecordingOutputEvents events;
    auto vcam = std::make_unique<test::VcamProcess>(Args{"--mode", "device", "--open", "640x480"});
    ASSERT_TRUE(vcam->ready());
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    // The --open argument gives the camera an application from the start, so this is true, and the
    // false after the driver is gone can be put down to its end.
    EXPECT_TRUE(output.isCameraActive());
    vcam.reset();
    EXPECT_FALSE(output.isCameraActive());
    std::vector<std::int16_t> samples(960, 1);
    // 1920 is the buffer's size in bytes: 960 samples of 2 bytes. The calls from here to closeLink
    // have no result to check; they pass by returning with the driver gone and the link still
    // open.
    output.OnAudioSamples(samples.data(), 1920);
    output.writeFrame(reinterpret_cast<const std::uint8_t*>(samples.data()), 1920);
    output.closeLink();
}

TEST(DeviceLinkControls, ForwardedOnlyWhenTheyChange) {
    test::TempConfigHome config;
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    output.forwardDriverControls(0, 0);  // the initial values: nothing to send
    output.forwardDriverControls(7, 1);
    output.forwardDriverControls(7, 5);  // 5 is as true as 1
    output.forwardDriverControls(9, 0);
    output.forwardDriverControls(9, 0);
    // Of the five calls the second and the fourth forward something: (7, 1) differs from the
    // initial (0, 0), and (9, 0) from (7, 1). The flag is compared as a truth value, so going from
    // 1 to 5 is no change.
    EXPECT_EQ(events.valuesSeen(), (std::vector<std::int32_t>{7, 9}));
    EXPECT_EQ(events.flagsSeen(), (std::vector<std::uint8_t>{1, 0}));
}

TEST(DeviceLinkControls, SectionControlsReachThePhoneWhileStreaming) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--open", "640x480", "--control-value", "7", "--control-flag", "1"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    // That nothing arrives cannot be polled for, so a fixed time is given in which a wrong forward
    // would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(events.valuesSeen().empty());  // not streaming: not read
    output.setStreaming(true);
    ASSERT_TRUE(eventually([&] { return events.valuesSeen().size() == 1 && events.flagsSeen().size() == 1; }));
    // Sent before the new value, so once 11 has arrived the flag has had its chance too. The pause
    // below leaves room for a late, wrong forward. Value and flag are forwarded separately: the
    // value list grows to two entries, the flag list stays at one.
    vcam.command("flag 5");
    vcam.command("value 11");
    ASSERT_TRUE(eventually([&] { return events.valuesSeen().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.valuesSeen(), (std::vector<std::int32_t>{7, 11}));
    EXPECT_EQ(events.flagsSeen(), (std::vector<std::uint8_t>{1}));
}

TEST(DeviceLinkFormat, SectionModeFollowsTheRequestedFormat) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--open", "640x360", "--format", "1", "--fps", "30"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    output.setStreaming(true);

    vcam.command("open 640 360 1 30.4");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FLOAT_EQ(output.outputFps(), 30.0f);  // within 0.5: no change
    // Measured against 30.0, which is still in force because 30.4 was not taken: a difference of
    // 0.6 is above the 0.5 limit. Had 30.4 been taken, 30.6 would be only 0.2 away and this wait
    // would fail.
    vcam.command("open 640 360 1 30.6");
    EXPECT_TRUE(eventually([&] { return output.outputFps() > 30.5f; }));
    vcam.command("open 1280 -720 0 30.6");
    EXPECT_TRUE(eventually([&] { return output.outputHeight() == -720; }));
    // Read without another wait: width and pixel format must have changed together with the
    // height.
    EXPECT_EQ(output.outputWidth(), 1280);
    EXPECT_EQ(output.outputFormat(), PixelFormat::kRgb24);

    // A size whose frame exceeds a slot is refused and recorded.
    vcam.command("open 8000 8000 3 30");
    EXPECT_TRUE(eventually([&] { return test::storedFailure() == "we:s:724"; }));
    // Checked after the record has appeared, when the refusal has happened. 8000 x 8000 at 4 bytes
    // a pixel would be 256,000,000 bytes; the format taken before stays in force.
    EXPECT_EQ(output.outputWidth(), 1280);
}

// When the driver asks for a larger frame, both section slots are emptied
// over every byte of the new frame, whatever they held past the old one:
// black for YUY2, zeros otherwise, trailer words 0.
TEST(DeviceLinkFormat, AFormatChangeClearsWhatTheNewFrameUses) {
    struct Case {
        std::int32_t height;
        PixelFormat format;
    };
    const Case cases[] = {{720, PixelFormat::kRgb24},
                          {-720, PixelFormat::kRgb24},
                          {720, PixelFormat::kYuy2},
                          {720, PixelFormat::kI420},
                          {720, PixelFormat::kArgb32}};
    // The largest frame in the table, 1280 x 720 ARGB32, is 3,686,400 bytes; the stain runs 4096
    // bytes beyond it. A new case with a larger frame needs a larger stain, or its last bytes
    // would not be tested.
    constexpr std::size_t kStained = 1280 * 720 * 4 + 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(formatCode(c.format)) + " height " + std::to_string(c.height));
        test::TempConfigHome config;
        test::VcamProcess vcam({"--open", "640x360", "--format", "1"});
        ASSERT_TRUE(vcam.ready());
        // The stains below are made-up frames: a driver that reads a slot
        // still ready from before sees their byte count.
        vcam.expectViolation("byte-count");
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        output.setStreaming(true);  // no placeholder frames in the slots
        {
            // Frames of some earlier, larger size left their bytes behind.
            const auto hold = output.holdLink();
            for (int which = 0; which < 2; ++which) {
                std::memset(output.frameSlot(which).data(), 0x55, kStained);
                // Any count other than 0 would do: it has to be seen going back to 0 with the
                // clear.
                output.frameSlot(which).setByteCount(7);
            }
        }
        vcam.command("open 1280 " + std::to_string(c.height) + " " + std::to_string(formatCode(c.format)) + " 30");
        ASSERT_TRUE(
            eventually([&] { return output.outputFormat() == c.format && output.outputHeight() == c.height; }));
        // The output thread clears within the tick that took the format; one
        // more tick (the ticks exclude each other) comes after that clear.
        output.produceFrame();
        const auto hold = output.holdLink();
        // Must come out positive for height -720 too, since a negative count would turn into a
        // huge size here. Bytes beyond the new frame are not compared.
        const std::size_t bytes = std::size_t(frameBytes(c.format, 1280, c.height));
        for (int which = 0; which < 2; ++which) {
            const vdev::SlotRef slot = output.frameSlot(which);
            EXPECT_EQ(slot.byteCount(), 0u) << which;
            EXPECT_FALSE(slot.ready()) << which;
            // `bytes` stands for "none wrong". The loop stops at the first mismatch, so a bad slot
            // gives one failure with its offset instead of one per byte.
            std::size_t wrong = bytes;
            for (std::size_t i = 0; i < bytes && wrong == bytes; ++i) {
                // Read as (YUY2 and odd) ? 0x80 : 0x00. YUY2 alternates luma and chroma bytes, and
                // black is luma 0 with chroma 0x80.
                const std::uint8_t expected = c.format == PixelFormat::kYuy2 && i % 2 ? 0x80 : 0x00;
                if (slot.data()[i] != expected) wrong = i;
            }
            EXPECT_EQ(wrong, bytes) << "slot " << which << " first wrong byte";
        }
    }
}

TEST(DeviceLinkFormat, ReconfigureTimesOutWhileTheDriverHoldsTheMutex) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--mode", "device"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    vcam.command("lock until-unlock");
    // reconfigure may run only once the driver really holds the mutex; without this wait it could
    // get in first and succeed.
    ASSERT_FALSE(vcam.waitFor("locked index=0").empty());
    EXPECT_FALSE(output.reconfigure(30.0f, 320, 240, PixelFormat::kYuy2));
    EXPECT_EQ(test::storedFailure(), "we:s:723");
    // A timed-out reconfigure leaves the old format in force, and the same call succeeds once the
    // mutex is free.
    EXPECT_EQ(output.outputWidth(), 640);
    vcam.command("unlock");
    ASSERT_FALSE(vcam.waitFor("unlocked index=0").empty());
    EXPECT_TRUE(output.reconfigure(30.0f, 320, 240, PixelFormat::kYuy2));
    EXPECT_EQ(output.outputWidth(), 320);
}

TEST(DeviceLinkFormat, OfferedFormatsAreWrittenIntoTheSection) {
    test::TempConfigHome config;
    test::VcamProcess vcam;
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    EXPECT_EQ(output.capability(), 2u);
    std::vector<VideoFormat> formats(40, VideoFormat{1280, 720, 29.97f});
    ASSERT_TRUE(output.writeOfferedFormats(formats));
    const std::uint8_t* view = output.sectionView();
    // 40 formats are offered and 31 are kept. Entries are 16 bytes apart, so the last one, number
    // 30, starts at byte 480 of the list. Its word at offset 8 is the rate in thousandths: 29.97
    // becomes 29970.
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormatCount), 31u);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormats + 30 * 16), 1280u);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormats + 30 * 16 + 8), 29970u);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormats + 31 * 16), 0u);  // past the list: untouched
}

// A driver started again makes a fresh section: it gets the list of formats
// written before, and its slots start black in the format taken (zero bytes
// would show green in YUY2 in a letterboxed picture's margins).
TEST(DeviceLinkFormat, AFreshSectionGetsTheOfferedFormatsAndBlackSlots) {
    test::TempConfigHome config;
    const Args yuy2{"--open", "640x360", "--format", "1"};
    auto vcam = std::make_unique<test::VcamProcess>(yuy2);
    ASSERT_TRUE(vcam->ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    ASSERT_TRUE(output.writeOfferedFormats({VideoFormat{1280, 720, 30.0f}, VideoFormat{640, 480, 15.0f}}));
    output.closeLink();
    // Ends the old driver before the new one starts. The assignment below alone would construct
    // the new process first and destroy the old one afterwards, so both would run at once.
    vcam.reset();
    vcam = std::make_unique<test::VcamProcess>(yuy2);
    ASSERT_TRUE(vcam->ready());
    // The same output object is opened again with no further call to writeOfferedFormats, so the
    // list checked below must come from what it remembered.
    ASSERT_EQ(output.openLink(), 0);

    const auto hold = output.holdLink();
    const std::uint8_t* view = output.sectionView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormatCount), 2u);
    // The second entry, 16 bytes into the list: 640 wide, and 15 frames per second stored as
    // 15000.
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormats + 16), 640u);
    EXPECT_EQ(vdev::loadWord(view, vdev::kFormats + 16 + 8), 15000u);
    const std::size_t bytes = std::size_t(frameBytes(PixelFormat::kYuy2, 640, 360));
    for (int which = 0; which < 2; ++which) {
        const std::uint8_t* data = output.frameSlot(which).data();
        std::size_t wrong = bytes;
        for (std::size_t i = 0; i < bytes && wrong == bytes; ++i)
            if (data[i] != (i % 2 ? 0x80 : 0x00)) wrong = i;
        EXPECT_EQ(wrong, bytes) << "slot " << which << " first byte that is not black";
    }
}

TEST(DeviceLinkBlank, BlankTicksRefreshTheSizeFromTheCamera) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--mode", "device", "--open", "320x240", "--format", "1"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    ASSERT_EQ(output.outputFormat(), PixelFormat::kYuy2);
    // Streaming is never switched on in this test; the new size has to be picked up by the ticks
    // of the blank state.
    output.setBlank(true);
    vcam.command("open 800 600 0 30");
    EXPECT_TRUE(eventually([&] { return output.outputWidth() == 800; }));
    EXPECT_EQ(output.outputHeight(), 600);
    EXPECT_EQ(output.outputFormat(), PixelFormat::kRgb24);
    // A size the camera reports that would not fit a slot is not taken.
    vcam.command("open 16000 16000 1 30");
    EXPECT_TRUE(eventually([&] { return test::storedFailure() == "we:s:724"; }));
    // 16000 x 16000 in YUY2 would take 512,000,000 bytes. Once the refusal is recorded, the size
    // taken before must still be there.
    EXPECT_EQ(output.outputWidth(), 800);
}

}  // namespace
}  // namespace lumox
