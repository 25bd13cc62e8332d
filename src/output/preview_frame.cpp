#include "output/preview_frame.h"

#include <memory>

namespace lumox {

PreviewFrame& PreviewFrame::instance() {
    static std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]());
    static PreviewFrame frame{buffer.get()};
    return frame;
}

}  // namespace lumox
