#pragma once

#include <cstdint>
#include <memory>

#include "output/output_format.h"

namespace lumox {

// The picture the virtual camera shows while no phone streams ("Looking for
// the phone" under the loading animation) and the blank frame, each produced in
// the output's current format.
class Placeholder {
public:
    // A finished frame ready for the driver; byteCount 0 when there is none.
    struct Frame {
        const std::uint8_t* bytes = nullptr;
        std::int32_t byteCount = 0;
    };

    // Builds the loading animation from the library's embedded GIF and
    // loads the text's font (see textReady).
    Placeholder();
    ~Placeholder();
    Placeholder(const Placeholder&) = delete;
    Placeholder& operator=(const Placeholder&) = delete;

    // Re-creates the canvas for the output format (width, signed height,
    // pixel format) and forgets the frames kept for the one before.
    void rebuildCanvas(std::int32_t width, std::int32_t height, PixelFormat format);

    // Paints one placeholder picture and converts it to the current format.
    // `slot0` and `slot1` are the output's two in-process frame buffers
    // (FrameSlot data areas) that the conversion may use; a converted frame
    // lies in one of them. A frame converted before for this animation frame
    // and format comes from the placeholder's cache instead, byte for byte
    // the same: it then lies in the placeholder's own memory, unchanged until
    // the next call or canvas.
    Frame drawPlaceholder(std::uint8_t* slot0, std::uint8_t* slot1);

    // Whether the text's font was loaded (or the built-in one chosen); false
    // when memory ran out.
    bool textReady() const;

    // Lets go of the frames kept so far (while a phone streams or the blank
    // frame shows, none is drawn); the next ones are converted again.
    void forgetKeptFrames();

    // Sleeps so that placeholder frames come about ten a second; the timing is
    // shared by every instance of the process.
    static void pace();

    // The blank frame for the current format when `fillMode` says it has not
    // been written yet (fillMode is updated); byteCount 0 otherwise, and the
    // caller then refreshes the size from the camera device.
    Frame drawBlank(std::int32_t& fillMode, std::uint8_t* slot0);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox
