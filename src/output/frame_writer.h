#pragma once

#include <atomic>
#include <cstdint>

#include "output/frame_sink.h"

namespace lumox {

class DecodedFramePair;
class HostNotifier;
class VideoOutput;

// The frame sink behind an instance's FrameSink: takes ready pictures from the
// decoded-frame pair, fits and converts them into a free frame slot of the
// output, feeds the preview when the instance is active and reports the size.
class FrameWriter : public FrameSink {
public:
    FrameWriter(VideoOutput& output, DecodedFramePair& pair, HostNotifier& notifier,
                const std::atomic<bool>& active);
    ~FrameWriter() override;

    void OnFrameTiming(float packetStamp) override;
    void OnFrameDecoded(bool clearOnly, float packetStamp) override;
};

}  // namespace lumox
