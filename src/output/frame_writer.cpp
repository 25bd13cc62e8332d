#include "output/frame_writer.h"

namespace lumox {

FrameWriter::FrameWriter(VideoOutput&, DecodedFramePair&, HostNotifier&, const std::atomic<bool>&) {}
FrameWriter::~FrameWriter() = default;
void FrameWriter::OnFrameTiming(float) {}
void FrameWriter::OnFrameDecoded(bool, float) {}

}  // namespace lumox
