#pragma once

#include <memory>
#include <mutex>

#include "output/frame_transport.h"

namespace lumox {

namespace platform {
class Device;
}

// Frames by device calls on the camera device: the frame writer publishes
// into the in-process slots, the output thread sends the waiting one with a
// write call, whose reply carries the format the camera shows and the
// driver's controls. Under protocol 2 the driver takes RGB24 rows bottom-up
// and has one write code for every instance.
class DeviceCallTransport final : public FrameTransport {
public:
    // `camera` is the opened camera device; it gets the open call in attach
    // and the close call when the transport ends. Without one (null, or let
    // go when its query failed) frames stay in the in-process slots.
    DeviceCallTransport(std::unique_ptr<platform::Device> camera, const TransportContext& context);
    ~DeviceCallTransport() override;

    std::int32_t attach(bool microphoneReady) override;
    bool lost() override;
    void closeDevice() override;
    bool cameraActive() override;

    std::uint8_t* sectionView() const override { return nullptr; }
    std::uint32_t capability() const override { return 0; }
    void storeOfferedFormats(const std::vector<VideoFormat>&) override {}

    // The in-process slots keep their own account of who uses which; the
    // frame writers still take turns, as they do in section mode.
    std::unique_lock<std::mutex> holdSlots() override { return std::unique_lock(writers_); }
    vdev::SlotRef frameSlot(int which) const override;
    vdev::SlotRef chooseFrameSlot(const FailurePoint& timeoutPoint) override;
    bool publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) override;
    void abandonFrameSlot(const vdev::SlotRef& slot) override;
    void clearFrames(const OutputFormat& format) override;

    void writeFrame(const std::uint8_t* bytes, std::size_t size) override;
    bool streamTick() override;
    bool refreshFormat() override;

private:
    // The camera's query reply (8 words, those not returned 0); false when
    // the call failed or there is no camera.
    bool queryCamera(std::uint32_t (&reply)[8], std::size_t inputSize);
    // A height the camera reported, signed for the row order it takes.
    std::int64_t cameraHeight(std::uint32_t reported, PixelFormat format) const;

    std::unique_ptr<platform::Device> camera_;
    TransportContext context_;
    bool protocol2_ = false;  // set by attach
    std::mutex writers_;      // held by one frame writer from choosing a slot to publishing it
};

}  // namespace lumox
