/*
 * Writes what the virtual devices receive to disk: a camera frame as a PNG and microphone samples
 * as a growing WAV. The frame path checks the size first, then describes the planes to swscale,
 * converts to packed RGB and puts the file in place by a rename. The WAV path rewrites its header
 * after each append, so the sizes in it follow the data.
 */
#include "images.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <vector>

#include "contract/device_contract.h"
#include "frame_rules.h"
#include "png_file.h"

namespace lumox::vcam {

std::string writeFramePng(const std::string& path, const std::uint8_t* frame, std::size_t size, std::int32_t format,
                          std::int32_t width, std::int32_t height) {
    const std::int32_t rows = std::abs(height);
    const std::uint64_t needed = frameSize(format, width, height);
    // A zero size covers unknown codes and sides out of range, so the pointer and stride sums
    // below work on bounded values.
    if (width <= 0 || rows <= 0 || needed == 0) return "bad-format";
    if (std::uint64_t(size) < needed) return "short-frame";
    AVPixelFormat source = AV_PIX_FMT_NONE;
    const std::uint8_t* planes[4] = {frame, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const bool reversed = bottomUp(format, height);
    switch (vdev::FrameFormat(format)) {
    case vdev::FrameFormat::kRgb24:
        // The first byte of each pixel is read as blue.
        source = AV_PIX_FMT_BGR24;
        strides[0] = width * 3;
        break;
    case vdev::FrameFormat::kYuy2:
        source = AV_PIX_FMT_YUYV422;
        strides[0] = width * 2;
        break;
    case vdev::FrameFormat::kArgb32:
        source = AV_PIX_FMT_ARGB;
        strides[0] = width * 4;
        break;
    case vdev::FrameFormat::kI420:
        source = AV_PIX_FMT_YUV420P;
        planes[1] = frame + std::size_t(width) * std::size_t(rows);
        // V starts after Y and a quarter-size U: for 640x360 that is 230400 * 5 / 4 = 288000.
        planes[2] = frame + std::size_t(width) * std::size_t(rows) * 5 / 4;
        strides[0] = width;
        strides[1] = strides[2] = width / 2;
        break;
    default: return "bad-format";
    }
    if (reversed) {
        // Start at the last stored row and walk backwards. For 640x-360 RGB24 that is offset 359 *
        // 1920 = 689280 with stride -1920, which yields a top-down picture.
        planes[0] = frame + std::size_t(rows - 1) * std::size_t(strides[0]);
        strides[0] = -strides[0];
    }
    SwsContext* scaler =
        sws_getContext(width, rows, source, width, rows, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return "no-scaler";
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(rows) * 3);
    std::uint8_t* out[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int outStrides[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler, planes, strides, 0, rows, out, outStrides);
    sws_freeContext(scaler);
    const std::string temporary = path + ".part";
#ifdef _WIN32
    // There rename does not replace an existing file; a reader waits for the
    // "png" line anyway.
    std::remove(path.c_str());
#endif
    if (!savePng(temporary, rgb.data(), width, rows) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Neither a failed save nor a failed rename may leave the part file behind.
        std::remove(temporary.c_str());
        return "write-failed";
    }
    return {};
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

bool WavWriter::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w+b");
    if (!file_) return false;
    writeHeader();
    return true;
}

void WavWriter::writeHeader() {
    auto u32 = [](std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
    };
    std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                               ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0,   0,   0,   0,   0,   0,
                               0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    // The RIFF size counts everything after its own field, which is 36 header bytes plus the data.
    u32(header + 4, 36 + dataBytes_);
    u32(header + 24, 48000);
    // 48000 samples of 2 bytes each make the 96000 bytes per second below.
    u32(header + 28, 96000);
    u32(header + 40, dataBytes_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file_);
    // Back to the end, or the next append would overwrite samples.
    std::fseek(file_, 0, SEEK_END);
}

void WavWriter::append(const std::uint8_t* samples, std::size_t bytes) {
    if (!file_ || bytes == 0) return;
    std::fwrite(samples, 1, bytes, file_);
    dataBytes_ += std::uint32_t(bytes);
    writeHeader();
    std::fflush(file_);
}

}  // namespace lumox::vcam
