#include "output/preview_frame.h"

namespace lumox {

PreviewFrame::PreviewFrame()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)), pixels(buffer_.get()) {}

}  // namespace lumox
