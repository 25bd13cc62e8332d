#pragma once

// Where the streamed access units come from: the encoded test pattern or a
// looping Annex-B file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "annexb.h"
#include "messages.h"
#include "options.h"

namespace lumox::phone {

class VideoEncoder;

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Appends the access units of the next frame; false ends the video.
    virtual bool nextFrame(std::vector<Bytes>& units, std::string& error) = 0;
    // Makes the next frame a point where a fresh decoder can start.
    virtual void restartAtKeyframe() = 0;
};

class PatternSource final : public VideoSource {
public:
    explicit PatternSource(std::unique_ptr<VideoEncoder> encoder);
    ~PatternSource() override;
    bool nextFrame(std::vector<Bytes>& units, std::string& error) override;
    void restartAtKeyframe() override { forceKeyframe_ = true; }
    // A new format: the frame counter goes on where it was.
    void setEncoder(std::unique_ptr<VideoEncoder> encoder);

private:
    std::unique_ptr<VideoEncoder> encoder_;
    std::int64_t frameNumber_ = 0;
    bool forceKeyframe_ = false;
};

// A whole elementary-stream file split into access units. Units too large for
// one VideoPacket are left out (skipped counts them).
struct VideoFile {
    Bytes data;
    std::vector<Span> units;
    std::size_t skipped = 0;
};

// Reads and splits `path`; null with `error` set when it holds no usable unit.
std::shared_ptr<const VideoFile> loadVideoFile(const std::string& path, VideoCodec codec, std::string& error);

class FileSource final : public VideoSource {
public:
    explicit FileSource(std::shared_ptr<const VideoFile> file) : file_(std::move(file)) {}
    bool nextFrame(std::vector<Bytes>& units, std::string& error) override;
    void restartAtKeyframe() override { next_ = 0; }  // files start at a keyframe

private:
    std::shared_ptr<const VideoFile> file_;
    std::size_t next_ = 0;
};

}  // namespace lumox::phone
