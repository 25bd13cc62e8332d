#pragma once

#include <atomic>

#include <engine.h>

namespace lumox {

// The callbacks a host registers for one instance. Each slot is read at the
// moment of the call, so registering or clearing them races with nothing.
struct HostCallbacks {
    std::atomic<PhoneNotice16Callback> notice16{nullptr};
    std::atomic<VideoSizeCallback> videoSize{nullptr};
    std::atomic<PhoneListCallback> phoneList{nullptr};
    std::atomic<PhoneNotice19Callback> notice19{nullptr};
    std::atomic<PhoneNotice20Callback> notice20{nullptr};
    std::atomic<PhoneNotice21Callback> notice21{nullptr};
    std::atomic<PhoneNotice22Callback> notice22{nullptr};
    std::atomic<PhoneNotice25Callback> notice25{nullptr};
    std::atomic<PhoneNotice24Callback> notice24{nullptr};
    std::atomic<FormatMenuCallback> formatMenu{nullptr};
    std::atomic<PasscodeHashCallback> passcodeHash{nullptr};
};

}  // namespace lumox
