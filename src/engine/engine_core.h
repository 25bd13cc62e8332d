#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/connection_layer.h"
#include "engine/command.h"
#include "engine/host_notifier.h"
#include "engine/shared_phone_id.h"
#include "engine/video_format.h"
#include "output/frame_sink.h"
#include "output/output_event_sink.h"

namespace lumox {

// The middle layer of an engine instance: output, video decoder, formats, the
// command queue and the control thread. It reaches the host only through its
// HostNotifier.
class EngineCore : public ConnectionLayer, public FrameSink, public OutputEventSink {
public:
    static constexpr int kMaxInstances = 4;

    EngineCore(std::int32_t index, std::int32_t count, HostNotifier* notifier);
    ~EngineCore() override;

    // Sets up the output and starts the instance; 0 or the output's error code.
    std::int32_t Open();
    // Stops the control thread, the links and the decoder.
    void Stop();
    void PushCommand(const Command& command);

    // The engine core's table of live instances (slot i holds instance i).
    static EngineCore* liveInstance(int index);

    std::int32_t instanceCount() const { return count_; }
    PhoneId currentPhoneId() const { return currentPhoneId_.load(); }
    void setCurrentPhoneId(const PhoneId& id) { currentPhoneId_.store(id); }
    Link* currentLink() const { return currentLink_.load(); }
    bool active() const { return active_.load(); }
    void setActive(bool active) { active_.store(active); }

    // EngineEvents
    void OnPhonesChanged() override;
    void OnPhoneDisconnected() override;
    void OnPhoneHello(Link& link, const std::uint8_t* message, std::size_t length) override;
    void OnNotice24(const std::uint8_t* message, std::size_t length) override;
    void OnNotice16(std::int32_t a, std::int32_t b) override;
    void OnNotice19(const std::uint8_t* message, std::size_t length) override;
    void OnNotice20(const std::uint8_t* message, std::size_t length) override;
    void OnNotice21(const std::uint8_t* message, std::size_t length) override;
    void OnNotice22(const std::uint8_t* message, std::size_t length) override;
    void OnNotice25(const std::uint8_t* message, std::size_t length) override;
    void OnVideoData(const std::uint8_t* payload, std::size_t payloadSize, std::uint32_t word) override;
    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) override;
    std::uint64_t GetPasscodeHash(const PhoneId& phoneId) override;

    // FrameSink
    void OnFrameTiming(float packetStamp) override;
    void OnFrameDecoded(bool clearOnly, float packetStamp) override;

    // OutputEventSink
    void OnOutputValue(std::int32_t value) override;
    void OnOutputFlag(std::uint8_t flag) override;

    // Host-side switches of the output.
    void setBlank(bool blank);

    // Camera controls sent to the phone over the current link.
    void buttonEvent(std::int32_t code, std::int32_t value);
    void focus(float x, float y, std::uint8_t flag);
    void focusDistance(std::int32_t mode, float distance);
    void setVideoFormat(std::int32_t format);

protected:
    // Sends a message the engine core sends on its own initiative over the
    // current link; false when there is none or the send failed.
    bool sendToPhone(const void* bytes, std::size_t length);

    const std::int32_t count_;
    HostNotifier* const notifier_;

    std::atomic<Link*> currentLink_{nullptr};
    std::int32_t chosenFormatIndex_ = 0;
    std::vector<VideoFormat> formats_;
    VideoFormat lastRequestedFormat_;
    std::atomic<bool> active_{false};
    std::int32_t lastInUseState_ = 0;

    std::thread controlThread_;
    std::atomic<bool> running_{false};
    std::mutex queueMutex_;
    std::deque<Command> queue_;
    SharedPhoneId currentPhoneId_;
};

}  // namespace lumox
