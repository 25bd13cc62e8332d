#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "common/video_format.h"

namespace lumox {

// The entry of `formats` (sorted by area) that best matches the target size,
// with the rate nearest `outputFps`; 640 x 480 at 30 when nothing fits.
VideoFormat chooseWantedFormat(const std::vector<VideoFormat>& formats, std::uint32_t targetWidth,
                               std::uint32_t targetHeight, float outputFps);

// The capture format of one instance: the phone's format list (from its
// hello), the entry the host chose from the resolution menu and the format
// last asked of the phone. One lock guards the three; nothing is called out
// while it is held.
class FormatNegotiator {
public:
    FormatNegotiator() = default;
    FormatNegotiator(const FormatNegotiator&) = delete;
    FormatNegotiator& operator=(const FormatNegotiator&) = delete;

    // Replaces the format list with the hello's usable entries (only those
    // the message holds), sorted by area; 640 x 480 at 30 when it lists none.
    void replaceFormats(const std::uint8_t* hello, std::size_t length);
    // Whether a listed format may be asked of the phone: a size that is not
    // zero and whose picture a frame slot can hold, at a finite positive rate.
    static bool usable(const VideoFormat& format);
    // Adds one format to the list as it stands.
    void addFormat(const VideoFormat& format);

    // The host's menu entry: 0 "Automatic", 1 to 10 a size of the menu.
    void choose(std::int32_t menuIndex);
    // The best listed format for the size and rate the output would like;
    // a chosen menu size replaces the target's size.
    VideoFormat wanted(const VideoFormat& target);
    // The resolution menu; the portrait sizes only when the driver can show
    // them and the phone lists a portrait format.
    std::string menu(bool portraitDriver);
    // The formats the virtual camera offers for a menu entry: the size at 30
    // and 60 for a size of the menu, none for "Automatic" or another index.
    static std::vector<VideoFormat> offeredFor(std::int32_t menuIndex);

    VideoFormat requested();
    void setRequested(const VideoFormat& format);
    // Stores `wanted` as the format asked of the phone unless it matches the
    // last one (same size, rate within half a frame per second); true when
    // it was stored and must be sent.
    bool follow(const VideoFormat& wanted);

private:
    Mutex mutex_;
    std::int32_t chosenMenuIndex_ GUARDED_BY(mutex_) = 0;
    std::vector<VideoFormat> formats_ GUARDED_BY(mutex_);
    VideoFormat requested_ GUARDED_BY(mutex_);
};

}  // namespace lumox
