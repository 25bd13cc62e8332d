#pragma once

#include <atomic>
#include <cstdint>

#include <engine.h>
#include "engine/engine_core.h"
#include "engine/host_callbacks.h"
#include "engine/instance_shares.h"

namespace lumox {

// The outermost layer of an instance: the host callbacks. It implements the
// engine core's HostNotifier by forwarding to them with the index in front.
// What it uses of the process's shared parts is handed in and outlives the
// instance.
class Engine final : public EngineCore, private HostNotifier {
public:
    // `preview` may be null: the instance feeds no preview.
    Engine(std::int32_t index, std::int32_t count, const InstanceShares& shares, PreviewFrame* preview = nullptr);
    ~Engine() override;

    void setCallbacks(PhoneNotice16Callback notice16, VideoSizeCallback videoSize, PhoneListCallback phoneList,
                      PhoneNotice19Callback notice19, PhoneNotice20Callback notice20, PhoneNotice21Callback notice21,
                      PhoneNotice22Callback notice22, PhoneNotice25Callback notice25, PhoneNotice24Callback notice24,
                      FormatMenuCallback formatMenu);
    void setPasscodeHashCallback(PasscodeHashCallback callback);

    using EngineCore::GetPasscodeHash;

    // EngineEvents: phone states go to the host's status callback.
    void OnPhoneState(const PhoneId& phoneId, PhoneState state) override;

private:
    // HostNotifier
    void ReportPhoneList(const std::vector<PhoneListEntry>& list) override;
    std::int32_t ChooseVideoFormat(const char* menu) override;
    void ReportVideoSize(std::int32_t width, std::int32_t height) override;
    void ReportNotice19(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) override;
    void ReportNotice20(float f1, float f2, float f3, std::int32_t w4) override;
    void ReportNotice21(float f1, float f2, float f3, float f4) override;
    void ReportNotice22(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) override;
    void ReportNotice25(std::int32_t w1, float f2) override;
    void ReportNotice16(std::int32_t a, std::int32_t b) override;
    void ReportNotice24(const char* names, std::int32_t value) override;
    std::uint64_t GetPasscodeHash(const PhoneId& phoneId, const char* phoneName) override;

    void clearCallbacks();

    const std::atomic<StatusCallback>& statusCallback_;
    HostCallbacks callbacks_;
    std::atomic<std::int32_t> lastVideoWidth_{0};
    std::atomic<std::int32_t> lastVideoHeight_{0};
};

}  // namespace lumox
