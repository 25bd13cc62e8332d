#pragma once

#include <atomic>
#include <cstdint>

#include "common/mutex.h"
#include "common/video_format.h"
#include "output/output_format.h"

namespace lumox {

namespace platform {
class NamedMutex;
}

// The format frames are produced in: what the application reading the
// virtual camera opened, as the driver reports it. The four fields are read
// without a lock by every thread (formatSnapshot for one consistent-enough
// view); they change only through reconfigure (under the driver's frame-slot
// mutex) or adoptReported. `generation` moves on with every change, so that
// whoever draws in this format (the placeholder canvas) can follow it.
class CameraFormat {
public:
    explicit CameraFormat(const VideoFormat& initial);
    CameraFormat(const CameraFormat&) = delete;
    CameraFormat& operator=(const CameraFormat&) = delete;

    std::int32_t width() const { return width_.load(); }
    std::int32_t height() const { return height_.load(); }  // negative for bottom-up rows
    float fps() const { return fps_.load(); }
    PixelFormat format() const { return format_.load(); }
    OutputFormat snapshot() const;
    std::uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Sets all four under `slotMutex`; false (nothing changed) for a size that
    // does not fit a slot, or when the mutex is missing or not obtained
    // (recorded).
    bool reconfigure(platform::NamedMutex* slotMutex, float fps, std::int32_t width, std::int32_t height,
                     PixelFormat format);
    // Takes a size and format the camera device reported (already checked to
    // fit a slot) without the mutex, keeping the rate. True when the size
    // changed.
    bool adoptReported(std::int32_t width, std::int32_t height, PixelFormat format);
    // Records a driver request that cannot be honoured, once per request.
    void refuse(std::int64_t width, std::int64_t height, std::int64_t format);

private:
    void advance() { generation_.fetch_add(1, std::memory_order_release); }

    std::atomic<std::int32_t> width_;
    std::atomic<std::int32_t> height_;
    std::atomic<float> fps_;
    std::atomic<PixelFormat> format_;
    std::atomic<std::uint32_t> generation_{0};

    Mutex refusedMutex_;
    std::int64_t refused_[3] GUARDED_BY(refusedMutex_) = {0, 0, -1};
};

}  // namespace lumox
