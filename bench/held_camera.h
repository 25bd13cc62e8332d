#pragma once

// A frame writer against a real lumox-vcam in section mode that holds its
// frames (it reads none), for the benchmarks that time the writer's own work.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "media/decoded_frame_pair.h"
#include "output/frame_writer.h"
#include "output/output_format.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox::bench {

class HeldCamera {
public:
    // The camera opened at width x height (negative: bottom-up) in `format`.
    HeldCamera(int width, int height, PixelFormat format)
        : width_(width),
          height_(height),
          format_(format),
          vcam_({"--open", std::to_string(width) + "x" + std::to_string(height), "--format",
                 std::to_string(formatCode(format)), "--no-frame-lines", "--no-audio-lines"}) {}
    ~HeldCamera() { output.closeLink(); }
    HeldCamera(const HeldCamera&) = delete;
    HeldCamera& operator=(const HeldCamera&) = delete;

    // Opens the output for phone frames and has the driver hold them; why it
    // could not, empty once the camera is in the format asked.
    std::string open() {
        if (!vcam_.ready() || output.openLink() != 0) return "lumox-vcam did not start or the camera did not open";
        output.setStreaming(true);
        output.clearFrames();
        vcam_.command("hold");
        if (vcam_.waitFor("ok hold").empty()) return "lumox-vcam did not hold its frames";
        // The output thread takes the application's format on its next tick,
        // which a loaded machine may run a while after the open.
        for (int waited = 0; waited < kFormatWaitMs && !inRequestedFormat(); waited += kFormatPollMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kFormatPollMs));
        if (!inRequestedFormat()) return "the camera is not in the requested format";
        return {};
    }

    // Whether both slots hold a frame of the camera's format and size.
    bool slotsHoldFrames() {
        const auto bytes = std::uint32_t(frameBytes(format_, width_, height_));
        return output.frameSlot(0).byteCount() == bytes && output.frameSlot(1).byteCount() == bytes;
    }

private:
    static constexpr int kFormatWaitMs = 10000;
    static constexpr int kFormatPollMs = 10;

    bool inRequestedFormat() const {
        return output.outputWidth() == width_ && output.outputHeight() == height_ &&
               output.outputFormat() == format_;
    }

    const int width_;
    const int height_;
    const PixelFormat format_;
    test::TempConfigHome config_;
    test::VcamProcess vcam_;
    test::RecordingOutputEvents events_;

public:
    test::RecordingNotifier notifier;
    DeviceTable devices;
    VideoOutput output{0, VideoFormat{640, 360, 30.0f}, events_, devices};
    DecodedFramePair pair;
    std::atomic<bool> active{false};
    FrameWriter writer{output, pair, notifier, active, nullptr};
};

}  // namespace lumox::bench
