/*
 * Supplies access units from two kinds of source behind one interface. The pattern source encodes
 * a new picture on each call, while the file source copies the next unit from a file that
 * loadVideoFile has read into memory and split beforehand. A keyframe request is remembered as a
 * flag for the first and rewinds the second.
 */
#include "video_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "video_encoder.h"

namespace lumox::phone {

namespace {

constexpr std::size_t kMaxFileBytes = 512u << 20;
// A unit has to fit into one message together with the fields that precede its data.
constexpr std::size_t kMaxUnitBytes = kMaxMessageSize - msg::kPacketDataOffset;

}  // namespace

PatternSource::PatternSource(std::unique_ptr<VideoEncoder> encoder) : encoder_(std::move(encoder)) {}
PatternSource::~PatternSource() = default;

void PatternSource::setEncoder(std::unique_ptr<VideoEncoder> encoder) {
    encoder_ = std::move(encoder);
    forceKeyframe_ = false;  // a new encoder starts with a keyframe anyway
}

bool PatternSource::nextFrame(std::vector<Bytes>& units, std::string& error) {
    bool key = forceKeyframe_;
    // Cleared before encoding, so one request yields one forced keyframe.
    forceKeyframe_ = false;
    if (!encoder_->encode(frameNumber_, key, units)) {
        error = "encoding failed";
        return false;
    }
    ++frameNumber_;
    return true;
}

std::shared_ptr<const VideoFile> loadVideoFile(const std::string& path, VideoCodec codec, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto file = std::make_shared<VideoFile>();
    std::uint8_t chunk[1 << 16];
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        if (n == 0) break;
        // Tested before the chunk is appended, so the data never grows past the limit.
        if (file->data.size() + n > kMaxFileBytes) {
            error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return nullptr;
        }
        file->data.insert(file->data.end(), chunk, chunk + n);
    }
    if (std::ferror(f.get())) {
        error = path + ": read error";
        return nullptr;
    }
    // Units are offsets into file->data, not copies, so the bytes must stay unchanged as long as
    // the spans are used.
    for (const Span& unit : splitAccessUnits(file->data.data(), file->data.size(), codec)) {
        if (unit.size > kMaxUnitBytes)
            ++file->skipped;
        else
            file->units.push_back(unit);
    }
    if (file->units.empty()) {
        error = path + ": no access unit found";
        return nullptr;
    }
    return file;
}

bool FileSource::nextFrame(std::vector<Bytes>& units, std::string&) {
    // loadVideoFile rejects a file without units, so index 0 is valid after the wrap.
    if (next_ >= file_->units.size()) next_ = 0;  // loop
    const Span& s = file_->units[next_++];
    const std::uint8_t* p = file_->data.data() + s.offset;
    units.emplace_back(p, p + s.size);
    return true;
}

}  // namespace lumox::phone
