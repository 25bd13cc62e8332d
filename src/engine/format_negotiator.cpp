// The capture format the instance asks the phone for: the phone's format
// list, the host's resolution menu, the formats offered for a menu entry and
// the choice of the wanted format.
#include "engine/format_negotiator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/engine_limits.h"
#include "connection/messages.h"

namespace lumox {
namespace {

struct TableSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Index 0 is "Automatic".
constexpr TableSize kResolutionTable[11] = {{0, 0},       {640, 360},  {640, 480},   {960, 540},
                                            {1280, 720},  {1280, 960}, {1920, 1080}, {2560, 1440},
                                            {3840, 2160}, {720, 1280}, {1080, 1920}};

// Index 0 is left out because its 0 x 0 entry is no size to ask for; the check also keeps other
// indexes from reading past the table.
bool isTableIndex(std::int32_t index) { return index >= 1 && index <= 10; }

std::uint32_t area(const VideoFormat& format) { return format.width * format.height; }

double ratio(const VideoFormat& format) { return double(format.width) / double(format.height); }

// Bytes per pixel of the widest layout a frame slot is sized for (RGB24).
constexpr std::uint64_t kSlotBytesPerPixel = 3;

}  // namespace

// Looks for the target's shape first and its size second, widening the shape tolerance step by
// step, then settles the frame rate. With an empty list the result is 640 x 480 at 30.
VideoFormat chooseWantedFormat(const std::vector<VideoFormat>& formats, std::uint32_t targetWidth,
                               std::uint32_t targetHeight, float outputFps) {
    // A target without a height counts as about 4:3, which also avoids dividing by zero; 640 x 480
    // (1.333) then matches at the first tolerance.
    const double aspect = targetHeight == 0 ? 1.33 : double(targetWidth) / double(targetHeight);
    const VideoFormat fallback{640, 480, 30.0f};
    VideoFormat result;
    bool found = false;
    // Ten tolerances, 0.01 to 0.46; the counter avoids drifting float sums.
    for (int step = 0; step < 10 && !found; ++step) {
        const double tolerance = 0.01 + 0.05 * step;
        // First pass: the first format at least as large as the target. In a list sorted by area
        // that is the smallest one that will do.
        for (const VideoFormat& format : formats) {
            if (format.width >= targetWidth && format.height >= targetHeight &&
                std::fabs(ratio(format) - aspect) <= tolerance) {
                result = format;
                found = true;
                break;
            }
        }
        // Without this the second pass would replace the match with the largest format of the same
        // shape.
        if (found) break;
        // Second pass: nothing is large enough, so the largest format of this shape wins. For 1920
        // x 1080 and a list of 640 x 480 and 1280 x 720, that is 1280 x 720.
        for (const VideoFormat& format : formats) {
            if (std::fabs(ratio(format) - aspect) <= tolerance && (!found || area(format) > area(result))) {
                result = format;
                found = true;
            }
        }
    }
    // No shape came within 0.46, as with 720 x 1280 (0.56) against 640 x 480 (1.33). The nearest
    // width decides, and a tie keeps the earlier candidate.
    if (!found) {
        result = fallback;
        for (const VideoFormat& format : formats) {
            // Signed 64-bit differences, since 640 - 720 would wrap around in unsigned arithmetic.
            if (std::llabs(std::int64_t(format.width) - targetWidth) <
                std::llabs(std::int64_t(result.width) - targetWidth))
                result = format;
        }
    }
    // The size is settled; an entry of that size with the output's rate is preferred. With 1280 x
    // 720 at 30 and at 60 and an output of 60, the second is taken. If none fits, the rate found
    // above stays.
    for (const VideoFormat& format : formats) {
        if (format.width == result.width && format.height == result.height &&
            std::fabs(format.fps - outputFps) < 0.5f) {
            result = format;
            break;
        }
    }
    return result;
}

bool FormatNegotiator::usable(const VideoFormat& format) {
    if (format.width == 0 || format.height == 0) return false;
    if (!std::isfinite(format.fps) || format.fps <= 0.0f) return false;
    return std::uint64_t(format.width) * format.height * kSlotBytesPerPixel <= kLargestFrameBytes;
}

void FormatNegotiator::replaceFormats(const std::uint8_t* hello, std::size_t length) {
    std::vector<VideoFormat> formats = msg::helloFormats(hello, length);
    formats.erase(std::remove_if(formats.begin(), formats.end(), [](const VideoFormat& f) { return !usable(f); }),
                  formats.end());
    if (formats.empty()) formats.push_back(VideoFormat{640, 480, 30.0f});
    std::stable_sort(formats.begin(), formats.end(),
                     [](const VideoFormat& a, const VideoFormat& b) { return area(a) < area(b); });
    MutexLock lock(mutex_);
    formats_ = std::move(formats);
}

void FormatNegotiator::addFormat(const VideoFormat& format) {
    MutexLock lock(mutex_);
    formats_.push_back(format);
}

void FormatNegotiator::choose(std::int32_t menuIndex) {
    MutexLock lock(mutex_);
    chosenMenuIndex_ = menuIndex;
}

VideoFormat FormatNegotiator::wanted(const VideoFormat& target) {
    std::uint32_t width = target.width;
    std::uint32_t height = target.height;
    MutexLock lock(mutex_);
    if (isTableIndex(chosenMenuIndex_)) {
        width = kResolutionTable[chosenMenuIndex_].width;
        height = kResolutionTable[chosenMenuIndex_].height;
    }
    return chooseWantedFormat(formats_, width, height, target.fps);
}

std::string FormatNegotiator::menu(bool portraitDriver) {
    std::string menu =
        "Automatic/640 x 360/640 x 480/960 x 540/1280 x 720/1280 x 960/1920 x 1080/2560 x 1440/3840 x 2160";
    bool portrait = false;
    {
        MutexLock lock(mutex_);
        portrait =
            std::any_of(formats_.begin(), formats_.end(), [](const VideoFormat& f) { return f.width < f.height; });
    }
    if (portrait && portraitDriver) menu += "/720 x 1280/1080 x 1920";
    return menu;
}

std::vector<VideoFormat> FormatNegotiator::offeredFor(std::int32_t menuIndex) {
    if (!isTableIndex(menuIndex)) return {};
    const TableSize size = kResolutionTable[menuIndex];
    return {VideoFormat{size.width, size.height, 30.0f}, VideoFormat{size.width, size.height, 60.06f}};
}

VideoFormat FormatNegotiator::requested() {
    MutexLock lock(mutex_);
    return requested_;
}

void FormatNegotiator::setRequested(const VideoFormat& format) {
    MutexLock lock(mutex_);
    requested_ = format;
}

bool FormatNegotiator::follow(const VideoFormat& wanted) {
    MutexLock lock(mutex_);
    const VideoFormat& last = requested_;
    if (wanted.width == last.width && wanted.height == last.height && std::fabs(wanted.fps - last.fps) <= 0.5f)
        return false;
    requested_ = wanted;
    return true;
}

}  // namespace lumox
