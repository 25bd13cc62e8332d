#include "engine/engine_core.h"

#include <algorithm>
#include <string>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/link.h"
#include "connection/phone_registry.h"

namespace lumox {
namespace {

std::array<std::atomic<EngineCore*>, EngineCore::kMaxInstances> liveInstances{};

constexpr std::uint32_t kInstanceStatusType = 0x1A;

}  // namespace

EngineCore* EngineCore::liveInstance(int index) {
    if (index < 0 || index >= kMaxInstances) return nullptr;
    return liveInstances[index].load();
}

EngineCore::EngineCore(std::int32_t index, std::int32_t count, HostNotifier* notifier)
    : ConnectionLayer(index), count_(count), notifier_(notifier) {
    if (index >= 0 && index < kMaxInstances) liveInstances[index].store(this);
}

EngineCore::~EngineCore() {
    if (index_ >= 0 && index_ < kMaxInstances) {
        EngineCore* self = this;
        liveInstances[index_].compare_exchange_strong(self, nullptr);
    }
    Stop();
}

std::int32_t EngineCore::Open() {
    formats_.push_back(VideoFormat{640, 480, 30.0f});
    running_.store(true);
    return 0;
}

void EngineCore::Stop() {
    running_.store(false);
    if (controlThread_.joinable()) controlThread_.join();
    currentLink_.store(nullptr);
    PhoneRegistry::instance().clear();
}

void EngineCore::PushCommand(const Command& command) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(command);
}

void EngineCore::OnPhonesChanged() {
    for (int i = 0; i < kMaxInstances; ++i)
        if (EngineCore* instance = liveInstances[i].load()) instance->PushCommand(Command::refresh(i * 0.5));
}

void EngineCore::OnPhoneDisconnected() {
    currentLink_.store(nullptr);
    currentPhoneId_.store(PhoneId{});
    PushCommand(Command::refresh(0.0));
}

void EngineCore::OnPhoneHello(Link& link, const std::uint8_t*, std::size_t) {
    currentLink_.store(&link);
    lastInUseState_ = 0;
    wire::Writer status(16);
    status.u32(makeHeader(kInstanceStatusType, 16)).i32(count_).i32(index_).i32(0);
    sendToPhone(status.data(), status.size());
}

void EngineCore::OnNotice24(const std::uint8_t* message, std::size_t length) {
    wire::Reader reader(message, length);
    std::uint32_t count = 0, value = 0;
    if (!reader.u32(4, count) || !reader.u32(8, value)) return;
    std::string names;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!reader.text(12 + std::size_t(i) * 256, 256, name)) return;
        if (i) names += '/';
        names += name;
    }
    notifier_->ReportNotice24(names.c_str(), std::int32_t(value));
}

void EngineCore::OnNotice16(std::int32_t a, std::int32_t b) { notifier_->ReportNotice16(a, b); }

namespace {
// The four 32-bit words at offsets 4, 8, 12 and 16; false if the message is shorter.
bool fourWords(const std::uint8_t* message, std::size_t length, std::uint32_t (&words)[4]) {
    wire::Reader reader(message, length);
    for (int i = 0; i < 4; ++i)
        if (!reader.u32(4 + 4 * i, words[i])) return false;
    return true;
}
std::int32_t asInt(std::uint32_t w) { return static_cast<std::int32_t>(w); }
float asFloat(std::uint32_t w) { return wire::bitsToFloat(w); }
}  // namespace

void EngineCore::OnNotice19(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (fourWords(message, length, w)) notifier_->ReportNotice19(asInt(w[0]), asInt(w[1]), asInt(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice20(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (fourWords(message, length, w))
        notifier_->ReportNotice20(asFloat(w[0]), asFloat(w[1]), asFloat(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice21(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (fourWords(message, length, w))
        notifier_->ReportNotice21(asFloat(w[0]), asFloat(w[1]), asFloat(w[2]), asFloat(w[3]));
}

void EngineCore::OnNotice22(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (fourWords(message, length, w)) notifier_->ReportNotice22(asInt(w[0]), asInt(w[1]), asInt(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice25(const std::uint8_t* message, std::size_t length) {
    wire::Reader reader(message, length);
    std::int32_t w1;
    float f2;
    if (reader.i32(4, w1) && reader.f32(8, f2)) notifier_->ReportNotice25(w1, f2);
}

void EngineCore::OnVideoData(const std::uint8_t*, std::size_t, std::uint32_t) {}

void EngineCore::OnAudioSamples(const std::int16_t*, std::int32_t) {}

std::uint64_t EngineCore::GetPasscodeHash(const PhoneId& phoneId) {
    const std::string name = PhoneRegistry::instance().phoneName(phoneId);
    return notifier_->GetPasscodeHash(phoneId, name.c_str());
}

void EngineCore::OnFrameTiming(float) {}

void EngineCore::OnFrameDecoded(bool, float) {}

void EngineCore::OnOutputValue(std::int32_t) {}

void EngineCore::OnOutputFlag(std::uint8_t) {}

void EngineCore::setBlank(bool) {}

bool EngineCore::sendToPhone(const void* bytes, std::size_t length) {
    Link* link = currentLink_.load();
    return link != nullptr && link->Send(bytes, length);
}

}  // namespace lumox
