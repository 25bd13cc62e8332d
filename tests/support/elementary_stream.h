#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace lumox::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes readFileBytes(const std::string& path);

// Runs a shell command line; true when it exited with status 0.
bool runCommand(const std::string& commandLine);

// Makes an Annex-B elementary stream with the ffmpeg program: `frames` pictures
// of the lavfi `source` (e.g. "testsrc=size=320x240:rate=30") encoded by
// `encoder` ("libx264" or "libx265") with extra encoder arguments. Empty when
// ffmpeg failed.
Bytes makeStream(const TempDir& dir, const std::string& name, const std::string& source, int frames,
                 const std::string& encoder, const std::string& encoderArguments);

// The MD5 (hex) of every picture the ffmpeg program decodes from the stream
// file, as its framemd5 muxer reports them, in output order.
std::vector<std::string> referenceFrameMd5s(const std::string& streamFile);

// The MD5 (hex) of a software frame's planes packed without padding, the way
// ffmpeg's framemd5 hashes raw video; empty for a frame without a picture.
std::string frameMd5(const AVFrame* frame);

// Splits an Annex-B H.264 or HEVC stream into access units (parameter sets and
// SEI stay with the picture that follows them), start codes kept.
std::vector<Bytes> splitAccessUnits(const Bytes& stream, bool hevc);

}  // namespace lumox::test
