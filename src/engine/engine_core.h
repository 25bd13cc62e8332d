#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_limits.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "engine/connection_layer.h"
#include "engine/choice_schedule.h"
#include "engine/command.h"
#include "engine/command_queue.h"
#include "engine/connection_guards.h"
#include "engine/control_loop.h"
#include "engine/current_link.h"
#include "engine/format_negotiator.h"
#include "engine/host_notifier.h"
#include "engine/live_instances.h"
#include "engine/phone_list_report.h"
#include "engine/shared_phone_id.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "output/output_event_sink.h"

namespace lumox {

class DeviceTable;
class FrameWriter;
class PreviewFrame;
class VideoDecoder;
class VideoOutput;
namespace platform {
class SocketLibrary;
}  // namespace platform

// The middle layer of an engine instance: output, video decoder, formats
// (FormatNegotiator), the command queue and the control thread (ControlLoop,
// which drives the duties below). It reaches the host only through its
// HostNotifier.
class EngineCore : public ConnectionLayer, public FrameSink, public OutputEventSink, private ControlDuties {
public:
    // The registry, the table of live instances, usbmuxd's device list and the
    // driver's device table are handed in and outlive the core; it enters the table at once and leaves
    // it as it is destroyed. `preview` (may be null: no preview) is fed while
    // the instance is active; its owner keeps it past the instance.
    EngineCore(std::int32_t index, std::int32_t count, HostNotifier* notifier, PhoneRegistry& registry,
               LiveInstances& live, UsbmuxDeviceList& usbmuxDevices, DeviceTable& devices,
               PreviewFrame* preview = nullptr);
    ~EngineCore() override;

    // Sets up the output and starts the instance; 0 or the output's error code.
    std::int32_t Open();
    // Stops the control thread, the links and the decoder.
    void Stop();
    void PushCommand(const Command& command);

    std::int32_t instanceCount() const { return count_; }
    PhoneId currentPhoneId() const { return currentPhoneId_.load(); }
    void setCurrentPhoneId(const PhoneId& id) { currentPhoneId_.store(id); }
    bool hasCurrentLink() const { return !currentLink_.empty(); }
    bool active() const { return active_.load(); }
    void setActive(bool active) { active_.store(active); }

    // A passcode was entered for the phone (before its state is reset): every
    // instance may ask the host about it again, and one whose challenged
    // connection to it is still waiting connects again at once.
    void OnPasscodeEntered(const PhoneId& id);
    // This instance's part of it; phoneWaiting: the phone was in state 4.
    void passcodeEntered(const PhoneId& id, bool phoneWaiting);

    // Lets go of the instance's phone: no current phone, its links retired
    // and destroyed, the output back to the placeholder and the phone idle.
    // Another instance's control thread calls it to take the phone over.
    void releasePhone();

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
    void OnPacketsWaiting(bool waiting) override;
    void OnFrameDecoded(bool clearOnly, float packetStamp) override;

    // OutputEventSink
    void OnOutputValue(std::int32_t value) override;
    void OnOutputFlag(std::uint8_t flag) override;

    // Host-side switches of the output.
    void setBlank(bool blank);
    bool hasOutput() const { return output() != nullptr; }

    // Camera controls sent to the phone over the current link.
    void buttonEvent(std::int32_t code, std::int32_t value);
    void focus(float x, float y, std::uint8_t flag);
    void focusDistance(std::int32_t mode, float distance);
    void setVideoFormat(std::int32_t format);

    // The format the instance would ask the phone for now.
    VideoFormat wantedFormat();
    // The resolution menu offered to the host for the current format list.
    std::string formatMenu();

protected:
    // Sends a message the engine core sends on its own initiative over the
    // current link; false when there is none or the send failed.
    bool sendToPhone(const void* bytes, std::size_t length);
    template <std::size_t N>
    bool sendToPhone(const std::array<std::uint8_t, N>& message) {
        return sendToPhone(message.data(), message.size());
    }
    // Takes the instance's links out and destroys them (joining their
    // threads) so that none of them is current or sent through meanwhile;
    // the PhoneId of the last link destroyed, none without a link.
    std::optional<PhoneId> retireLinks();
    // No phone feeds the output any more: the placeholder comes back.
    void returnToPlaceholder();

    // Control thread duties (control_thread.cpp), run by control_.
    void selectPhone(const PhoneId& id) override;
    void refresh() override;
    void lookForPhone() override;
    void periodicDuties() override;
    void chooseAutomatically();
    void reportInUseState();
    void followWantedFormat();
    // Ends the current connection when its phone did not stream in time
    // after the format request.
    void checkStreamStart();

    // Formats (format_requests.cpp).
    void replaceFormats(const std::uint8_t* hello, std::size_t length);
    // Whether the driver can show the portrait sizes of the menu.
    bool portraitDriver() const;
    void sendFormatRequest();
    // The same with requestMutex_ held.
    void sendFormatRequestLocked() REQUIRES(requestMutex_);
    // With statusMutex_ held, so the status sent is the one stored.
    void sendInstanceStatus(std::int32_t inUseState) REQUIRES(statusMutex_);

    const std::int32_t count_;
    HostNotifier* const notifier_;
    LiveInstances& live_;
    DeviceTable& devices_;
    PreviewFrame* const preview_;

    // Instance 0 keeps the socket library started from construction to
    // destruction (the watch of the machine's addresses is its discovery
    // sources').
    std::unique_ptr<platform::SocketLibrary> socketLibrary_;

    // The output: created by Open, destroyed with the instance. Other threads
    // (a host thread calling ESetBlank or ESetVideoFormat while another one
    // opens, the control and link threads) reach it only through output(),
    // published once it is whole.
    VideoOutput* output() const { return publishedOutput_.load(std::memory_order_acquire); }
    std::unique_ptr<VideoOutput> output_;
    std::atomic<VideoOutput*> publishedOutput_{nullptr};
    std::unique_ptr<FrameWriter> frameWriter_;
    DecodedFramePair framePair_;
    // Guards the decoder pointer: the link thread feeds it, host and control
    // threads ask for its codec, a hello replaces it.
    Mutex decoderMutex_;
    std::unique_ptr<VideoDecoder> decoder_ GUARDED_BY(decoderMutex_);

    // Set by a hello, cleared on disconnect, release and stop; every message
    // the instance sends on its own initiative goes through it.
    CurrentLink currentLink_;
    // The connection layer's gate: which links' events and which messages
    // the instance acts upon. Handed to the layer before it is constructed;
    // no link exists before Open.
    ConnectionGuards guards_{currentLink_};
    // Held while a format request is computed and sent, and while a hello
    // makes its link current and sends its own request, so no request for an
    // earlier hello's codec follows it.
    Mutex requestMutex_ ACQUIRED_BEFORE(decoderMutex_);

    FormatNegotiator formats_;
    std::atomic<bool> active_{false};
    // Held while the in-use state is stored and sent, so the phone's last
    // status is always the one stored.
    Mutex statusMutex_ ACQUIRED_BEFORE(requestMutex_);
    std::int32_t lastInUseState_ GUARDED_BY(statusMutex_) = 0;

    CommandQueue queue_;
    SharedPhoneId currentPhoneId_;
    // When the control thread looks for a phone again on its own (retry
    // waits, holding back for a lower instance); control thread only.
    ChoiceSchedule choice_;
    // The phone list a refresh reports to the host; control thread only.
    PhoneListReport phoneList_{registry_, usbmuxDevices_, *notifier_};
    // The control thread; started by Open, joined by Stop. Declared last: it
    // drives the members above.
    ControlLoop control_{queue_, *this};
};

}  // namespace lumox
