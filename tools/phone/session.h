#pragma once

// One engine connection on the control port, played from the phone's side:
// PhoneInfo first, the optional passcode challenge, Hello, periodic Pings, and
// once a VideoFormatRequest arrives StreamActive followed by video and audio
// packets. A reader thread turns the engine's messages into event lines.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "options.h"
#include "socket.h"
#include "video_source.h"

namespace lumox::phone {

// The phone's current PhoneInfo block, shared by sessions, the information
// port and the beacons (a stdin command can rename the phone).
class SharedInfo {
public:
    explicit SharedInfo(Bytes info) : info_(std::move(info)) {}
    Bytes get() const {
        std::lock_guard lock(mutex_);
        return info_;
    }
    void set(Bytes info) {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
    }

private:
    mutable std::mutex mutex_;
    Bytes info_;
};

class ToneEncoder;

class Session {
public:
    Session(UniqueFd fd, const Options& options, const SharedInfo& info, std::shared_ptr<const VideoFile> file,
            std::uint64_t seed);
    ~Session();  // stops and joins
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    bool finished() const { return finished_; }
    void requestStop();
    // A message from a stdin command; sent by the session's thread in order.
    void queue(Bytes message);

private:
    struct FormatRequest {
        std::uint32_t codec, width, height;
        float fps;
    };

    void run();
    void readLoop();
    void handleMessage(const std::uint8_t* m, std::size_t size);
    void endWith(const std::string& reason);
    bool send(const Bytes& message);
    bool applyFormat(const FormatRequest& request);
    bool passcodeStep();
    void sendShortMessages();
    void misbehave();
    // One batch of notices, each different from the one before (notice-flood).
    bool sendNoticeBatch();

    UniqueFd fd_;
    const Options& options_;
    const SharedInfo& info_;
    std::shared_ptr<const VideoFile> file_;
    std::mt19937_64 random_;

    std::thread thread_;
    std::thread reader_;
    std::atomic<bool> finished_{false};

    // Shared between the reader and the session thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool ended_ = false;
    std::string endReason_;
    std::optional<FormatRequest> pendingFormat_;
    bool awaitingAnswer_ = false;
    std::optional<std::uint64_t> answer_;
    std::vector<Bytes> queued_;

    // Session thread only.
    std::optional<FormatRequest> current_;  // the request the pattern is encoded for
    std::unique_ptr<VideoSource> video_;
    PatternSource* pattern_ = nullptr;  // video_ when it is the pattern
    std::unique_ptr<ToneEncoder> tone_;
    std::vector<Bytes> pendingUnits_;
    double frameStep_ = 1.0 / 30;
    std::int64_t videoPackets_ = 0;
    std::int64_t audioPackets_ = 0;
    bool silent_ = false;
    bool noticeFlood_ = false;
    std::uint32_t noticeCounter_ = 0;
};

}  // namespace lumox::phone
