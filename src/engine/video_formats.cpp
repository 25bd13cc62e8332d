// The capture format the instance asks the phone for: the phone's format list,
// the host's resolution menu, the offered-format list of the virtual camera and
// the choice of the wanted format.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "connection/messages.h"
#include "media/video_decoder.h"
#include "engine/engine_core.h"
#include "output/video_output.h"

namespace lumox {
namespace {

struct TableSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Index 0 is "Automatic".
constexpr TableSize kResolutionTable[11] = {{0, 0},       {640, 360},   {640, 480},   {960, 540},
                                            {1280, 720},  {1280, 960},  {1920, 1080}, {2560, 1440},
                                            {3840, 2160}, {720, 1280},  {1080, 1920}};

// Guards the table lookup as well: 0 (Automatic) and values outside the table leave the size to
// the caller's own default.
bool isTableIndex(std::int32_t index) { return index >= 1 && index <= 10; }

std::uint32_t area(const VideoFormat& format) { return format.width * format.height; }

// Divides as doubles, so a zero height gives infinity or NaN, which fails each tolerance test
// instead of trapping.
double ratio(const VideoFormat& format) { return double(format.width) / double(format.height); }

}  // namespace

// Aspect ratio counts before size. Each tolerance step first looks for a format that covers the
// target, then settles for the largest of that shape, and only then does the tolerance widen. The
// rate is matched last, among entries of the chosen size.
VideoFormat chooseWantedFormat(const std::vector<VideoFormat>& formats, std::uint32_t targetWidth,
                               std::uint32_t targetHeight, float outputFps) {
    const double aspect = targetHeight == 0 ? 1.33 : double(targetWidth) / double(targetHeight);
    const VideoFormat fallback{640, 480, 30.0f};
    VideoFormat result;
    bool found = false;
    // Ten tolerances, 0.01 to 0.46; the counter avoids drifting float sums.
    for (int step = 0; step < 10 && !found; ++step) {
        const double tolerance = 0.01 + 0.05 * step;
        for (const VideoFormat& format : formats) {
            // The list is sorted by area, so the first hit is the smallest format that covers the
            // target; an unsorted list would break this.
            if (format.width >= targetWidth && format.height >= targetHeight &&
                std::fabs(ratio(format) - aspect) <= tolerance) {
                result = format;
                found = true;
                break;
            }
        }
        if (found) break;
        // Nothing of this shape is big enough, so the largest one wins over a covering format of
        // another shape. For a 1920 x 1080 target, 1280 x 720 is taken here at step 0 although
        // 1920 x 1440 is listed, whose ratio is 0.44 off.
        for (const VideoFormat& format : formats) {
            if (std::fabs(ratio(format) - aspect) <= tolerance && (!found || area(format) > area(result))) {
                result = format;
                found = true;
            }
        }
    }
    // No shape came within 0.46, so width alone decides, and an entry must be strictly nearer than
    // 640. For a 720 x 1280 target with only 1280 x 720 listed, 560 loses to 80 and the unlisted
    // 640 x 480 stays.
    if (!found) {
        result = fallback;
        for (const VideoFormat& format : formats) {
            if (std::llabs(std::int64_t(format.width) - targetWidth) <
                std::llabs(std::int64_t(result.width) - targetWidth))
                result = format;
        }
    }
    // Without an entry of this size within 0.5 fps, the rate of the format picked above stands.
    for (const VideoFormat& format : formats) {
        if (format.width == result.width && format.height == result.height &&
            std::fabs(format.fps - outputFps) < 0.5f) {
            result = format;
            break;
        }
    }
    return result;
}

// A menu choice replaces the size but not the rate, which follows the output when there is one. It
// locks formatMutex_ itself, and its callers here have released that mutex first.
VideoFormat EngineCore::wantedFormat() {
    std::uint32_t width = 0, height = 0;
    float fps = 30.0f;
    if (output_ && output_->isCameraActive()) {
        width = std::uint32_t(output_->outputWidth());
        height = std::uint32_t(std::abs(output_->outputHeight()));
    } else if (active_.load()) {
        width = 1280, height = 720;
    } else {
        width = 640, height = 360;
    }
    if (output_) fps = output_->outputFps();
    std::lock_guard lock(formatMutex_);
    if (isTableIndex(chosenFormatIndex_)) {
        width = kResolutionTable[chosenFormatIndex_].width;
        height = kResolutionTable[chosenFormatIndex_].height;
    }
    return chooseWantedFormat(formats_, width, height, fps);
}

// The host's answer is used as an index into kResolutionTable, so the entries must keep the
// table's order, with the portrait sizes last as 9 and 10.
std::string EngineCore::formatMenu() {
    std::string menu =
        "Automatic/640 x 360/640 x 480/960 x 540/1280 x 720/1280 x 960/1920 x 1080/2560 x 1440/3840 x 2160";
    bool portrait = false;
    {
        std::lock_guard lock(formatMutex_);
        portrait = std::any_of(formats_.begin(), formats_.end(),
                               [](const VideoFormat& f) { return f.width < f.height; });
    }
    if (portrait && output_ && output_->sectionMapped() && output_->capability() > 0)
        menu += "/720 x 1280/1080 x 1920";
    return menu;
}

void EngineCore::replaceFormats(const std::uint8_t* hello, std::size_t length) {
    std::vector<VideoFormat> formats = msg::helloFormats(hello, length);
    if (formats.empty()) formats.push_back(VideoFormat{640, 480, 30.0f});
    // A stable sort keeps the phone's own order among equal areas, which decides ties in
    // chooseWantedFormat, such as one size at several rates.
    std::stable_sort(formats.begin(), formats.end(),
                     [](const VideoFormat& a, const VideoFormat& b) { return area(a) < area(b); });
    {
        std::lock_guard lock(formatMutex_);
        formats_ = std::move(formats);
    }
    // The host is called with formatMutex_ released, so a slow answer does not block other users
    // of the format state.
    const std::int32_t chosen = notifier_->ChooseVideoFormat(formatMenu().c_str());
    {
        std::lock_guard lock(formatMutex_);
        chosenFormatIndex_ = chosen;
    }
    // Only records the format; the request itself is left to a later sendFormatRequest.
    const VideoFormat wanted = wantedFormat();
    std::lock_guard lock(formatMutex_);
    lastRequestedFormat_ = wanted;
}

void EngineCore::setVideoFormat(std::int32_t format) {
    {
        std::lock_guard lock(formatMutex_);
        chosenFormatIndex_ = format;
    }
    std::vector<VideoFormat> offered;
    // Automatic, or an output that is not ready, leaves the list empty, and that empty list is
    // still written. Index 4 offers 1280 x 720 at 30 and at 60.06.
    if (isTableIndex(format) && output_ && output_->sectionMapped() && output_->capability() > 0) {
        const TableSize size = kResolutionTable[format];
        offered.push_back(VideoFormat{size.width, size.height, 30.0f});
        offered.push_back(VideoFormat{size.width, size.height, 60.06f});
    }
    if (output_) output_->writeOfferedFormats(offered);
    const VideoFormat wanted = wantedFormat();
    {
        std::lock_guard lock(formatMutex_);
        lastRequestedFormat_ = wanted;
    }
    sendFormatRequest();
}

void EngineCore::followWantedFormat() {
    if (currentLink_.empty()) return;
    const VideoFormat wanted = wantedFormat();
    {
        std::lock_guard lock(formatMutex_);
        const VideoFormat& last = lastRequestedFormat_;
        // Small rate differences send nothing: 59.94 against 60.06 counts as the same format, 30
        // against 60 does not.
        if (wanted.width == last.width && wanted.height == last.height && std::fabs(wanted.fps - last.fps) <= 0.5f)
            return;
        // Must be stored before sending, because the request is built from this field.
        lastRequestedFormat_ = wanted;
    }
    sendFormatRequest();
}

void EngineCore::sendFormatRequest() {
    std::lock_guard request(requestMutex_);
    sendFormatRequestLocked();
}

// Expects requestMutex_ to be held. The decoder and format locks are taken one after the other,
// never nested, and both are released before sending. The format is read at this point, so the
// latest one recorded goes out.
void EngineCore::sendFormatRequestLocked() {
    if (currentLink_.empty()) return;
    std::uint32_t codec = 0;
    {
        std::lock_guard lock(decoderMutex_);
        // The request names a codec, which only the decoder can tell, so nothing is sent without
        // one.
        if (!decoder_) return;
        codec = decoder_->isH264() ? msg::kCodecH264 : msg::kCodecHevc;
    }
    VideoFormat format;
    {
        std::lock_guard lock(formatMutex_);
        format = lastRequestedFormat_;
    }
    sendToPhone(msg::videoFormatRequest(codec, format.width, format.height, format.fps));
}

void EngineCore::sendInstanceStatus(std::int32_t inUseState) {
    sendToPhone(msg::instanceStatus(std::uint32_t(count_), std::uint32_t(index_), std::uint32_t(inUseState)));
}

}  // namespace lumox
