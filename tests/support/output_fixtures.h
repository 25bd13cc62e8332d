#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/host_notifier.h"
#include "output/output_event_sink.h"

struct AVFrame;

namespace lumox::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A picture of the given pixel format (an AVPixelFormat value) whose pixel
// (x, y) has the colour `paint` gives, converted from RGB by libswscale.
// The caller frees it with av_frame_free.
AVFrame* makeFrame(int width, int height, int pixelFormat, const std::function<Rgb(int x, int y)>& paint);
AVFrame* makeSolidFrame(int width, int height, int pixelFormat, Rgb colour);

// What the output passes back towards the phone.
class RecordingOutputEvents : public OutputEventSink {
public:
    void OnOutputValue(std::int32_t value) override {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    void OnOutputFlag(std::uint8_t flag) override {
        std::lock_guard lock(mutex);
        flags.push_back(flag);
    }
    std::vector<std::int32_t> valuesSeen() {
        std::lock_guard lock(mutex);
        return values;
    }
    std::vector<std::uint8_t> flagsSeen() {
        std::lock_guard lock(mutex);
        return flags;
    }
    std::mutex mutex;
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> flags;
};

// A host notifier that keeps the reported video sizes and phone lists and
// ignores the rest.
class RecordingNotifier : public HostNotifier {
public:
    void ReportPhoneList(const std::vector<PhoneListEntry>& list) override {
        std::lock_guard lock(mutex);
        lists.push_back(list);
    }
    std::int32_t ChooseVideoFormat(const char*) override { return 0; }
    void ReportVideoSize(std::int32_t width, std::int32_t height) override {
        std::lock_guard lock(mutex);
        sizes.emplace_back(width, height);
    }
    void ReportNotice19(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void ReportNotice20(float, float, float, std::int32_t) override {}
    void ReportNotice21(float, float, float, float) override {}
    void ReportNotice22(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void ReportNotice25(std::int32_t, float) override {}
    void ReportNotice16(std::int32_t, std::int32_t) override {}
    void ReportNotice24(const char*, std::int32_t) override {}
    std::uint64_t GetPasscodeHash(const PhoneId&, const char*) override { return 0; }
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    std::vector<std::vector<PhoneListEntry>> lists;
};

}  // namespace lumox::test
