/*
 * Builds short H.264 or HEVC test streams and gives tests the means to check a decoder against the
 * ffmpeg program. makeStream encodes into a TempDir and returns the bytes, which splitAccessUnits
 * cuts into one piece per picture for feeding. referenceFrameMd5s has ffmpeg decode the same file,
 * and frameMd5 hashes a decoded frame in the same layout, so the two texts can be compared
 * directly. The ffmpeg commands go through the shell with names in single quotes, so those names
 * must not contain one.
 */
#include "elementary_stream.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "temp_config.h"

namespace lumox::test {

TempDir::TempDir() : path_(makeTemporaryDirectory("lumox-test")) {}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool runCommand(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

Bytes makeStream(const TempDir& dir, const std::string& name, const std::string& source, int frames,
                 const std::string& encoder, const std::string& encoderArguments) {
    const std::string out = dir.file(name);
    const bool hevc = encoder == "libx265";
    std::ostringstream command;
    command << "ffmpeg -nostdin -v error -y -f lavfi -i '" << source << "' -frames:v " << frames
            << " -pix_fmt yuv420p -c:v " << encoder << ' ' << encoderArguments
            << (hevc ? " -x265-params log-level=error -f hevc '" : " -f h264 '") << out << "' </dev/null";
    // A failed encode returns empty bytes, even if ffmpeg left a partial file behind.
    if (!runCommand(command.str())) return {};
    return readFileBytes(out);
}

std::vector<std::string> referenceFrameMd5s(const std::string& streamFile) {
    std::vector<std::string> md5s;
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + streamFile + "' -pix_fmt yuv420p -f framemd5 - </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return md5s;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (text.empty() || text[0] == '#') continue;
        const auto comma = text.rfind(',');
        if (comma == std::string::npos) continue;
        // The hash is the last comma-separated field, so "0, 0, 0, 1, 115200, ab12" yields "ab12"
        // once the blanks and newline are trimmed.
        std::string md5 = text.substr(comma + 1);
        while (!md5.empty() && (md5.back() == '\n' || md5.back() == '\r' || md5.back() == ' ')) md5.pop_back();
        while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
        md5s.push_back(md5);
    }
    pclose(pipe);
    return md5s;
}

std::string frameMd5(const AVFrame* frame) {
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0]) return {};
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Alignment 1 drops the row padding that linesize may include: a 4x2 yuv420p frame packs to 8
    // + 2 + 2 = 12 bytes.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    if (size <= 0) return {};
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
    if (av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format, frame->width,
                                frame->height, 1) < 0)
        return {};
    std::uint8_t digest[16];
    av_md5_sum(digest, packed.data(), size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

namespace {

struct Nal {
    std::size_t start;    // offset of the start code
    std::size_t payload;  // offset of the NAL header
};

std::vector<Nal> findNals(const Bytes& s) {
    std::vector<Nal> nals;
    for (std::size_t i = 0; i + 3 <= s.size();) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero just before the three-byte code belongs to a four-byte one. For 00 00 00 01
            // at offset 10 the match is at 11, giving start 10 and payload 14.
            const std::size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 3;
        } else {
            ++i;
        }
    }
    return nals;
}

}  // namespace

std::vector<Bytes> splitAccessUnits(const Bytes& stream, bool hevc) {
    const std::vector<Nal> nals = findNals(stream);
    std::vector<Bytes> units;
    // Bytes before the first start code are dropped, and a stream without any start code gives no
    // units.
    std::size_t unitStart = nals.empty() ? stream.size() : nals[0].start;
    bool seenPicture = false;
    for (const Nal& nal : nals) {
        if (nal.payload >= stream.size()) break;
        const std::uint8_t h = stream[nal.payload];
        bool vcl, firstSlice, startsUnit;
        if (hevc) {
            const int type = (h >> 1) & 0x3f;
            vcl = type < 32;
            // The top bit after the two-byte HEVC header is first_slice_segment_in_pic_flag.
            firstSlice = vcl && nal.payload + 2 < stream.size() && (stream[nal.payload + 2] & 0x80);
            startsUnit = (type >= 32 && type <= 35) || type == 39;
        } else {
            const int type = h & 0x1f;
            vcl = type >= 1 && type <= 5;
            // A slice header opens with first_mb_in_slice in Exp-Golomb code, where zero is the
            // single bit 1, so a set top bit means the picture's first slice.
            firstSlice = vcl && nal.payload + 1 < stream.size() && (stream[nal.payload + 1] & 0x80);
            startsUnit = type == 6 || type == 7 || type == 8 || type == 9;
        }
        // Cuts only once the current unit holds a picture. With SPS, PPS, IDR slice, P slice, the
        // first cut falls at the P slice, while a further slice of the same picture has firstSlice
        // false and stays.
        if (seenPicture && (startsUnit || firstSlice)) {
            units.emplace_back(stream.begin() + std::ptrdiff_t(unitStart),
                               stream.begin() + std::ptrdiff_t(nal.start));
            unitStart = nal.start;
            seenPicture = false;
        }
        if (vcl) seenPicture = true;
    }
    if (unitStart < stream.size()) units.emplace_back(stream.begin() + std::ptrdiff_t(unitStart), stream.end());
    return units;
}

}  // namespace lumox::test
