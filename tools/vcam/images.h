#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumox::vcam {

// Converts one camera frame (format code 0-3, signed height: negative means
// bottom-up rows for codes 0 and 3) of `size` bytes to RGB and writes it as
// PNG, replacing `path` atomically. Returns an error text, empty on success.
std::string writeFramePng(const std::string& path, const std::uint8_t* frame, std::size_t size, std::int32_t format,
                          std::int32_t width, std::int32_t height);

// 16-bit mono PCM at 48,000 Hz into a WAV file whose header is kept valid
// after every append.
class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path);
    void append(const std::uint8_t* samples, std::size_t bytes);

private:
    void writeHeader();
    std::FILE* file_ = nullptr;
    std::uint32_t dataBytes_ = 0;
};

}  // namespace lumox::vcam
