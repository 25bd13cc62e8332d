#pragma once

#include <cstdint>
#include <vector>

#include "engine/video_format.h"

namespace lumox {

class OutputEventSink;

// One instance's virtual camera and microphone: the device link, the frame
// slots, the output thread with the placeholder, and audio output.
class VideoOutput {
public:
    VideoOutput(std::int32_t index, const VideoFormat& initial, OutputEventSink& events);
    // Closes the link (output thread first) if it is still open.
    ~VideoOutput();
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    // Opens the devices, maps the section, builds the animation and starts the
    // output thread: 0, or -1 ... -6.
    std::int32_t openLink();
    void closeLink();

    // True while an application reads the virtual camera.
    bool isCameraActive();

    void setStreaming(bool streaming);
    void setBlank(bool blank);
    void clearFrames();

    // Writes decoded 16-bit mono PCM to the virtual microphone.
    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount);

    // The current output format (what the reading application opened).
    std::int32_t outputWidth() const;
    std::int32_t outputHeight() const;  // negative for bottom-up rows
    float outputFps() const;

    // The driver's capability word; 0 when no section is mapped.
    bool sectionMapped() const;
    std::uint32_t capability() const;
    // Replaces the offered-format list in the section under the frame-slot
    // mutex (1000 ms); false when the mutex was not obtained.
    bool writeOfferedFormats(const std::vector<VideoFormat>& formats);
};

}  // namespace lumox
