#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/phone_id.h"
#include "output/video_size_sink.h"

namespace lumox {

// One line of the phone list handed to the host.
struct PhoneListEntry {
    std::string idText;
    std::string label;
    std::int32_t isCurrent = 0;
    bool operator==(const PhoneListEntry&) const = default;
};

// How the engine core reaches the host: the host binding forwards each call to
// the registered callback with the instance index in front.
class HostNotifier : public VideoSizeSink {
public:
    virtual void ReportPhoneList(const std::vector<PhoneListEntry>& list) = 0;
    virtual std::int32_t ChooseVideoFormat(const char* menu) = 0;
    virtual void ReportNotice19(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) = 0;
    virtual void ReportNotice20(float f1, float f2, float f3, std::int32_t w4) = 0;
    virtual void ReportNotice21(float f1, float f2, float f3, float f4) = 0;
    virtual void ReportNotice22(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) = 0;
    virtual void ReportNotice25(std::int32_t w1, float f2) = 0;
    virtual void ReportNotice16(std::int32_t a, std::int32_t b) = 0;
    virtual void ReportNotice24(const char* names, std::int32_t value) = 0;
    virtual std::uint64_t GetPasscodeHash(const PhoneId& phoneId, const char* phoneName) = 0;
    virtual ~HostNotifier() = default;
};

}  // namespace lumox
