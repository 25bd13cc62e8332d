#include "engine/engine_instance.h"

namespace lumox {

Engine::Engine(std::int32_t index, std::int32_t count, const InstanceShares& shares, PreviewFrame* preview)
    : EngineCore(index, count, this, shares.registry, shares.live, shares.usbmuxDevices, shares.devices, preview),
      statusCallback_(shares.statusCallback) {
    createDiscoverySources();
}

Engine::~Engine() {
    // Emptied before Stop(), so a report that stopping causes finds a null slot. The status
    // callback lives in context_ and is not cleared here.
    clearCallbacks();
    Stop();
    destroyDiscoverySources();
}

void Engine::setCallbacks(PhoneNotice16Callback notice16, VideoSizeCallback videoSize, PhoneListCallback phoneList,
                          PhoneNotice19Callback notice19, PhoneNotice20Callback notice20,
                          PhoneNotice21Callback notice21, PhoneNotice22Callback notice22,
                          PhoneNotice25Callback notice25, PhoneNotice24Callback notice24,
                          FormatMenuCallback formatMenu) {
    // Each slot is stored on its own, so a report arriving midway may meet new and old callbacks
    // side by side. A null argument unregisters that callback.
    callbacks_.notice16.store(notice16);
    callbacks_.videoSize.store(videoSize);
    callbacks_.phoneList.store(phoneList);
    callbacks_.notice19.store(notice19);
    callbacks_.notice20.store(notice20);
    callbacks_.notice21.store(notice21);
    callbacks_.notice22.store(notice22);
    callbacks_.notice25.store(notice25);
    callbacks_.notice24.store(notice24);
    callbacks_.formatMenu.store(formatMenu);
}

void Engine::setPasscodeHashCallback(PasscodeHashCallback callback) { callbacks_.passcodeHash.store(callback); }

void Engine::clearCallbacks() {
    setCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    callbacks_.passcodeHash.store(nullptr);
}

void Engine::OnPhoneState(const PhoneId&, PhoneState state) {
    if (StatusCallback callback = statusCallback_.load()) callback(index_, static_cast<std::int32_t>(state));
}

void Engine::ReportPhoneList(const std::vector<PhoneListEntry>& list) {
    // Loaded once, so the whole list goes to the same callback even if the slot changes midway. An
    // empty list makes no call.
    PhoneListCallback callback = callbacks_.phoneList.load();
    if (!callback) return;
    std::int32_t position = 0;
    for (const auto& entry : list)
        callback(index_, position++, entry.idText.c_str(), entry.label.c_str(), entry.isCurrent);
}

std::int32_t Engine::ChooseVideoFormat(const char* menu) {
    FormatMenuCallback callback = callbacks_.formatMenu.load();
    // Without a callback the answer is 0, the "Automatic" entry of the resolution menu.
    return callback ? callback(index_, menu) : 0;
}

void Engine::ReportVideoSize(std::int32_t width, std::int32_t height) {
    VideoSizeCallback callback = callbacks_.videoSize.load();
    // Returns before the size is remembered, so a size nobody heard is still reported once a
    // callback is registered.
    if (!callback) return;
    // Repeats are dropped: 1280 x 720 twice in a row gives one call. The fields start at 0, so a
    // first report of 0 x 0 is dropped too.
    if (width == lastVideoWidth_.load() && height == lastVideoHeight_.load()) return;
    lastVideoWidth_.store(width);
    lastVideoHeight_.store(height);
    callback(index_, width, height);
}

void Engine::ReportNotice19(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) {
    if (auto callback = callbacks_.notice19.load()) callback(index_, w1, w2, w3, w4);
}

void Engine::ReportNotice20(float f1, float f2, float f3, std::int32_t w4) {
    if (auto callback = callbacks_.notice20.load()) callback(index_, f1, f2, f3, w4);
}

void Engine::ReportNotice21(float f1, float f2, float f3, float f4) {
    if (auto callback = callbacks_.notice21.load()) callback(index_, f1, f2, f3, f4);
}

void Engine::ReportNotice22(std::int32_t w1, std::int32_t w2, std::int32_t w3, std::int32_t w4) {
    if (auto callback = callbacks_.notice22.load()) callback(index_, w1, w2, w3, w4);
}

void Engine::ReportNotice25(std::int32_t w1, float f2) {
    if (auto callback = callbacks_.notice25.load()) callback(index_, w1, f2);
}

void Engine::ReportNotice16(std::int32_t a, std::int32_t b) {
    if (auto callback = callbacks_.notice16.load()) callback(index_, a, b);
}

void Engine::ReportNotice24(const char* names, std::int32_t value) {
    // names is passed on uncopied and must stay valid until the callback returns.
    if (auto callback = callbacks_.notice24.load()) callback(index_, names, value);
}

std::uint64_t Engine::GetPasscodeHash(const PhoneId& phoneId, const char* phoneName) {
    PasscodeHashCallback callback = callbacks_.passcodeHash.load();
    // The callback gets the id as a bare byte pointer, without a length.
    return callback ? callback(index_, phoneId.bytes.data(), phoneName) : 0;
}

}  // namespace lumox
