#pragma once

#include <memory>
#include <mutex>

#include "output/frame_transport.h"
#include "output/open_result.h"

namespace lumox {

namespace platform {
class SharedSection;
}

// Frames through the named section shared with the driver: two slots, the
// requested format and the driver's controls read from the section, the
// offered-format list written into it. Attached while it exists (the
// section's attached byte is 1).
class SectionTransport final : public FrameTransport {
public:
    // `section` must be mapped and of the version this engine speaks.
    SectionTransport(std::unique_ptr<platform::SharedSection> section, const TransportContext& context);
    ~SectionTransport() override;

    std::int32_t attach(bool microphoneReady) override;
    bool lost() override { return false; }
    bool cameraActive() override;

    std::uint8_t* sectionView() const override { return view_; }
    std::uint32_t capability() const override;
    void storeOfferedFormats(const std::vector<VideoFormat>& formats) override;

    std::unique_lock<std::mutex> holdSlots() override { return std::unique_lock(writes_); }
    vdev::SlotRef frameSlot(int which) const override;
    vdev::SlotRef chooseFrameSlot(const FailurePoint& timeoutPoint) override;
    bool publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) override;
    void clearFrames(const OutputFormat& format) override;

    void writeFrame(const std::uint8_t* bytes, std::size_t size) override;
    bool streamTick() override;
    bool refreshFormat() override { return false; }

private:
    // Takes the format the driver's consumer asks for when it changed.
    void followRequestedFormat();

    std::unique_ptr<platform::SharedSection> section_;
    std::uint8_t* const view_;
    TransportContext context_;
    // Engine-side writes into the section's slots (the frame writer's frame,
    // the output thread's placeholder, a clear): one thread at a time. Taken
    // after the link lock, before the frame-slot mutex.
    std::mutex writes_;
};

}  // namespace lumox
