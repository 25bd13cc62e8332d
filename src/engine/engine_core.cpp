#include "engine/engine_core.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/message_header.h"
#include "platform/process_clock.h"
#include "common/wire.h"
#include "connection/link.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "media/video_decoder.h"
#include "diagnostics/failure_record.h"
#include "output/frame_writer.h"
#include "platform/socket_library.h"
#include "output/video_output.h"

namespace lumox {
namespace {

// First argument of msg::controlEvent for what the output reports: this one from OnOutputFlag, the
// next from OnOutputValue.
constexpr std::int32_t kCodeDriverFlag = 2;
constexpr std::int32_t kCodeDriverValue = 4;

const VideoFormat kDefaultOutputFormat{640, 360, 30.0f};

// Open's result and failure record when the control thread cannot be started.
constexpr std::int32_t kControlThreadError = -7;

}  // namespace

EngineCore::EngineCore(std::int32_t index, std::int32_t count, HostNotifier* notifier, PhoneRegistry& registry,
                       LiveInstances& live, UsbmuxDeviceList& usbmuxDevices, DeviceTable& devices,
                       PreviewFrame* preview)
    : ConnectionLayer(index, registry, usbmuxDevices, guards_),
      count_(count),
      notifier_(notifier),
      live_(live),
      devices_(devices),
      preview_(preview) {
    live_.enter(index, this);
    if (index == 0) socketLibrary_ = std::make_unique<platform::SocketLibrary>();
}

EngineCore::~EngineCore() {
    live_.leave(index_, this);
    Stop();
    frameWriter_.reset();
    publishedOutput_.store(nullptr, std::memory_order_release);
    if (output_) output_->closeLink();
    output_.reset();
    socketLibrary_.reset();
}

std::int32_t EngineCore::Open() {
    // The old writer's thread writes into the old output: it goes first.
    frameWriter_.reset();
    output_ =
        std::make_unique<VideoOutput>(index_, kDefaultOutputFormat, static_cast<OutputEventSink&>(*this), devices_);
    publishedOutput_.store(output_.get(), std::memory_order_release);
    frameWriter_ = std::make_unique<FrameWriter>(
        *output_, framePair_, *notifier_, active_, preview_,
        [this](const void* bytes, std::size_t length) { return sendToPhone(bytes, length); });
    formats_.addFormat(VideoFormat{640, 480, 30.0f});
    const std::int32_t result = output_->openLink();
    if (result != 0) {
        Stop();
        return result;
    }
    startDiscovery();
    if (!control_.start()) {
        RecordFailure(failure::kControlThreadNotStarted);
        Stop();
        return kControlThreadError;
    }
    return 0;
}

void EngineCore::Stop() {
    control_.stop();
    currentLink_.clear();
    stopDiscovery();
    retireLinks();
    registry_.clear();
    std::unique_ptr<VideoDecoder> decoder;
    {
        MutexLock lock(decoderMutex_);
        decoder = std::move(decoder_);
    }
    decoder.reset();
    // What the decoder handed on is written before the caller goes on.
    if (frameWriter_) frameWriter_->drain();
}

void EngineCore::PushCommand(const Command& command) { queue_.push(command); }

std::optional<PhoneId> EngineCore::retireLinks() {
    Connector::Links links = connector_.takeLinks();
    std::unique_ptr<Link> tcp = std::move(links.tcp);
    std::unique_ptr<Link> usbmux = std::move(links.usbmux);
    // The addresses are kept because forget needs them after the links are destroyed; they serve
    // only as identities then and must not be dereferenced.
    const Link* const tcpAddress = tcp.get();
    const Link* const usbmuxAddress = usbmux.get();
    currentLink_.retire({tcpAddress, usbmuxAddress});
    std::optional<PhoneId> last;
    if (tcp) last = tcp->phoneId();
    // With both links present the usbmux phone's id is the one returned, matching the destruction
    // order below.
    if (usbmux) last = usbmux->phoneId();
    // Destruction joins each link's thread: a message it was still handling
    // finishes first, and is dropped since the link is retired.
    tcp.reset();
    usbmux.reset();
    currentLink_.forget({tcpAddress, usbmuxAddress});
    return last;
}

void EngineCore::returnToPlaceholder() {
    VideoOutput* const output = this->output();
    if (!output) return;
    output->setStreaming(false);
    output->clearFrames();
}

void EngineCore::OnPasscodeEntered(const PhoneId& id) {
    // Read once before the loop, so every instance gets the same answer. ESetPasscode resets the
    // state only after this call; resetting it earlier would lose the waiting connection.
    const bool waiting = registry_.phoneState(id) == PhoneState::kPasscodeRequested;
    for (int i = 0; i < kMaxInstances; ++i)
        if (EngineCore* instance = live_.get(i)) instance->passcodeEntered(id, waiting);
}

void EngineCore::passcodeEntered(const PhoneId& id, bool phoneWaiting) {
    guards_.passcode().passcodeEntered(id);
    // The waiting connection was challenged already and will not be again:
    // selecting the phone closes it and connects anew, and the new challenge
    // is answered with the passcode the host now knows.
    if (phoneWaiting && currentPhoneId_.load() == id) PushCommand(Command::selectPhone(id));
}

void EngineCore::OnPhonesChanged() {
    // The delay grows with the index, so the refreshes are spread out: instance 0 at once,
    // instance 1 after 0.5 s, instance 2 after 1.0 s.
    for (int i = 0; i < kMaxInstances; ++i)
        if (EngineCore* instance = live_.get(i)) instance->PushCommand(Command::refresh(i * 0.5));
}

void EngineCore::OnPhoneDisconnected() {
    currentLink_.clear();
    currentPhoneId_.store(PhoneId{});
    returnToPlaceholder();
    {
        // The decoder stays until the next Hello; what it holds for a stream
        // goes now.
        MutexLock lock(decoderMutex_);
        if (decoder_) decoder_->ReleaseMemory();
    }
    PushCommand(Command::refresh(0.0));
}

// The link becomes current only once its formats and decoder are in place, and
// together with its own format request: whatever the instance sends through it
// is computed from this hello.
void EngineCore::OnPhoneHello(Link& link, const std::uint8_t* message, std::size_t length) {
    replaceFormats(message, length);

    const bool hevc = msg::helloWantsHevc(message, length);
    // A connection whose decoder could not be made stays up without video
    // (its sound still reaches the microphone); its later hellos do not try
    // again, so the failure is recorded once.
    bool withDecoder = !guards_.hello().decoderFailedOn(link);
    if (withDecoder) {
        std::unique_ptr<VideoDecoder> previous;
        {
            MutexLock lock(decoderMutex_);
            previous = std::move(decoder_);
        }
        previous.reset();
        framePair_.reset();
        std::unique_ptr<VideoDecoder> decoder = VideoDecoder::Create(framePair_, *this, hevc);
        if (!decoder) decoder = VideoDecoder::Create(framePair_, *this, false);
        if (decoder) {
            MutexLock lock(decoderMutex_);
            decoder_ = std::move(decoder);
        } else {
            // Create has recorded why. Without a decoder no format request
            // is sent, so the phone is not asked for video it would waste.
            guards_.hello().decoderFailed(link);
            withDecoder = false;
        }
    }
    MutexLock status(statusMutex_);
    {
        MutexLock request(requestMutex_);
        if (!currentLink_.adopt(link)) return;  // the link is being taken down
        sendFormatRequestLocked();
    }
    if (withDecoder)
        guards_.streamStart().requested(link, ProcessClock::now());
    else
        guards_.streamStart().stop();
    lastInUseState_ = 0;
    sendInstanceStatus(0);
    // Without a decoder no picture comes: the placeholder stays.
    if (VideoOutput* const output = this->output(); output && withDecoder) {
        output->setStreaming(true);
        output->clearFrames();
    }
}

void EngineCore::OnNotice24(const std::uint8_t* message, std::size_t length) {
    msg::Notice24 notice;
    if (!msg::readNotice24(message, length, notice)) return;
    std::string names;
    for (std::size_t i = 0; i < notice.names.size(); ++i) {
        // The separator goes before each name but the first: "a" and "b" give "a/b", and no names
        // give an empty string. The text is a local, so the pointer passed on is valid only during
        // the call.
        if (i) names += '/';
        names += notice.names[i];
    }
    notifier_->ReportNotice24(names.c_str(), std::int32_t(notice.value));
}

void EngineCore::OnNotice16(std::int32_t a, std::int32_t b) { notifier_->ReportNotice16(a, b); }

namespace {
// The four words of notices 19 to 22 arrive as raw 32-bit values, and each handler picks the type
// per word; 0xFFFFFFFF read as an integer is -1.
std::int32_t asInt(std::uint32_t w) { return static_cast<std::int32_t>(w); }
float asFloat(std::uint32_t w) { return wire::bitsToFloat(w); }
}  // namespace

void EngineCore::OnNotice19(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (msg::noticeWords(message, length, w))
        notifier_->ReportNotice19(asInt(w[0]), asInt(w[1]), asInt(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice20(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (msg::noticeWords(message, length, w))
        notifier_->ReportNotice20(asFloat(w[0]), asFloat(w[1]), asFloat(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice21(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (msg::noticeWords(message, length, w))
        notifier_->ReportNotice21(asFloat(w[0]), asFloat(w[1]), asFloat(w[2]), asFloat(w[3]));
}

void EngineCore::OnNotice22(const std::uint8_t* message, std::size_t length) {
    std::uint32_t w[4];
    if (msg::noticeWords(message, length, w))
        notifier_->ReportNotice22(asInt(w[0]), asInt(w[1]), asInt(w[2]), asInt(w[3]));
}

void EngineCore::OnNotice25(const std::uint8_t* message, std::size_t length) {
    std::int32_t w1;
    float f2;
    if (msg::readNotice25(message, length, w1, f2)) notifier_->ReportNotice25(w1, f2);
}

void EngineCore::OnVideoData(const std::uint8_t* payload, std::size_t payloadSize, std::uint32_t word) {
    MutexLock lock(decoderMutex_);
    if (decoder_) decoder_->Enqueue(wire::bitsToFloat(word), payload, payloadSize);
}

void EngineCore::OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) {
    if (VideoOutput* const output = this->output()) output->OnAudioSamples(samples, byteCount);
}

std::uint64_t EngineCore::GetPasscodeHash(const PhoneId& phoneId) {
    if (!guards_.passcode().mayAskHost(phoneId, ProcessClock::now())) return 0;
    const std::string name = registry_.phoneName(phoneId);
    return notifier_->GetPasscodeHash(phoneId, name.c_str());
}

void EngineCore::OnFrameTiming(float packetStamp) {
    if (frameWriter_) frameWriter_->OnFrameTiming(packetStamp);
}

void EngineCore::OnPacketsWaiting(bool waiting) {
    if (frameWriter_) frameWriter_->OnPacketsWaiting(waiting);
}

void EngineCore::OnFrameDecoded(bool clearOnly, float packetStamp) {
    if (frameWriter_) frameWriter_->OnFrameDecoded(clearOnly, packetStamp);
}

void EngineCore::OnOutputValue(std::int32_t value) {
    // The cast keeps the bits of a negative value: -1 is passed as 0xFFFFFFFF.
    sendToPhone(msg::controlEvent(kCodeDriverValue, std::uint32_t(value)));
}

void EngineCore::OnOutputFlag(std::uint8_t flag) { sendToPhone(msg::controlEvent(kCodeDriverFlag, flag)); }

void EngineCore::setBlank(bool blank) {
    if (VideoOutput* const output = this->output()) output->setBlank(blank);
}

bool EngineCore::sendToPhone(const void* bytes, std::size_t length) { return currentLink_.send(bytes, length); }

}  // namespace lumox
