/*
 * Plays the phone's end of one engine connection on two threads. The session thread in run() does
 * the sending; the reader thread frames and prints incoming bytes and leaves requests and answers
 * in fields guarded by mutex_, signalling wake_. run() sends PhoneInfo, the optional challenge and
 * Hello in that order, then loops over queued messages, format requests, pings and media. A
 * failure on either thread sets ended_, a caller's stop sets stop_, and both loops leave when they
 * see one of them.
 */
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "byte_order.h"
#include "console.h"
#include "engine_message_log.h"
#include "frame_reader.h"
#include "passcode.h"
#include "tone_encoder.h"
#include "video_encoder.h"

namespace lumox::phone {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxRequestDimension = 4096;
constexpr float kMinRequestFps = 1.0f;
constexpr float kMaxRequestFps = 240.0f;
// Seconds between audio packets, so 50 packets a second.
constexpr double kAudioStep = 0.020;
constexpr std::size_t kGarbageBytes = 4096;
constexpr int kRepeatedChallenges = 1000;
constexpr int kFloodHellos = 1000;
constexpr int kNoticeBatch = 64;
constexpr int kSendTimeoutSeconds = 5;

const char* codecName(VideoCodec c) { return c == VideoCodec::kHevc ? "hevc" : "h264"; }

}  // namespace

// options and info are kept by reference and must outlive the session. The same seed gives the
// same challenges and garbage bytes.
Session::Session(UniqueFd fd, const Options& options, const SharedInfo& info, std::shared_ptr<const VideoFile> file,
                 std::uint64_t seed)
    : fd_(std::move(fd)), options_(options), info_(info), file_(std::move(file)), random_(seed) {
    // Small messages such as pings would otherwise be held back while earlier data waits for its
    // acknowledgement.
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that stops reading makes a send fail after this time instead of
    // blocking the session for ever.
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Must not run on the session thread, which cannot join itself. The reader needs no join here
// because run() joins it before returning. If start() was never called, there is nothing to join.
Session::~Session() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void Session::start() {
    thread_ = std::thread([this] { run(); });
}

void Session::requestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

// Callable from other threads: the message is only stored here, and run() sends it on its next
// pass, or discards it once silent_ is set.
void Session::queue(Bytes message) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(message));
    wake_.notify_all();
}

// The first reason wins: if the reader reports "closed" and a send then fails, "closed" is what
// run() prints. Takes mutex_, so the caller must not hold it.
void Session::endWith(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!ended_) {
        ended_ = true;
        endReason_ = reason;
    }
    wake_.notify_all();
}

// Call without mutex_ held: a failure locks it in endWith(), and a blocked send would keep the
// reader waiting. After false the session is already marked as ended, so callers only have to
// unwind.
bool Session::send(const Bytes& message) {
    if (sendAll(fd_.get(), message.data(), message.size())) return true;
    endWith("send-failed");
    return false;
}

void Session::readLoop() {
    FrameReader reader;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::vector<std::uint8_t> message;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_ || ended_) return;
        }
        // The 100 ms limit lets the loop look at stop_ and ended_ again even when the engine sends
        // nothing.
        pollfd p{fd_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, 100);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return endWith(std::string("error ") + std::strerror(errno));
        if (rc == 0) continue;
        ssize_t n = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
        if (n == 0) return endWith("closed");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return endWith(std::string("error ") + std::strerror(errno));
        }
        reader.feed(chunk.data(), std::size_t(n));
        // One recv may bring several messages or only part of one, so complete messages are
        // drained before polling again; the rest stays in the reader.
        for (;;) {
            std::uint32_t badLength = 0;
            FrameReader::Result r = reader.next(message, badLength);
            if (r == FrameReader::Result::kNeedMore) break;
            // With a wrong length the start of the next message is unknown, so the connection
            // cannot go on.
            if (r == FrameReader::Result::kBadLength) return endWith("bad-length " + std::to_string(badLength));
            handleMessage(message.data(), message.size());
        }
    }
}

// Runs on the reader thread. The message is printed before its length is checked, so one of the
// wrong size still shows up in the output but has no other effect.
void Session::handleMessage(const std::uint8_t* m, std::size_t size) {
    printLine(describeEngineMessage(m, size));
    const std::uint8_t t = msg::messageType(m);
    if (size != engineMessageLength(t)) return;
    if (t == msg::kVideoFormatRequest) {
        std::lock_guard lock(mutex_);
        // A newer request replaces one that run() has not picked up yet; only the latest is
        // served.
        pendingFormat_ = FormatRequest{getU32(m + 8), getU32(m + 12), getU32(m + 16), getF32(m + 20)};
        wake_.notify_all();
    } else if (t == msg::kPasscodeAnswer) {
        std::lock_guard lock(mutex_);
        // Only the first answer to an open challenge counts. One that comes unasked or after the
        // wait is ignored.
        if (awaitingAnswer_ && !answer_) answer_ = getU64(m + 8);
        wake_.notify_all();
    }
}

// Sends one random challenge and blocks the session thread until the reader stores an answer, the
// time runs out or the session ends. Needs options_.passcode to be set. Hello is sent only if this
// returns true.
bool Session::passcodeStep() {
    const std::uint64_t challenge = random_();
    {
        std::lock_guard lock(mutex_);
        // Set before the challenge goes out: a quick answer can reach the reader before send()
        // returns, and would be dropped if the flag were still false.
        awaitingAnswer_ = true;
        answer_.reset();
    }
    if (!send(passcodeChallenge(challenge))) return false;
    printLine("passcode-challenge");
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options_.passcodeTimeout));
    wake_.wait_until(lock, deadline, [&] { return answer_.has_value() || ended_ || stop_; });
    awaitingAnswer_ = false;
    if (ended_ || stop_) return false;
    if (!answer_) {
        // endWith() locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        printLine("passcode-timeout");
        endWith("passcode-timeout");
        return false;
    }
    // The answer has to be the passcode's hash XOR the challenge: a hash of 0xF0 and a challenge
    // of 0x0F need 0xFF.
    const bool right = passcodeAnswerMatches(*options_.passcode, challenge, *answer_);
    lock.unlock();
    if (!right) {
        printLine("passcode-wrong");
        endWith("passcode-wrong");
        return false;
    }
    printLine("passcode-ok");
    return true;
}

// Returns true if the stream may start or go on with this request. run() also calls it while
// streaming, so a later request can change the format mid-stream.
bool Session::applyFormat(const FormatRequest& r) {
    auto reject = [&](const char* why) {
        printLine(std::string("format-rejected ") + why);
        return false;
    };
    if (r.width == 0 || r.height == 0 || r.width > kMaxRequestDimension || r.height > kMaxRequestDimension)
        return reject("size");
    // Written as a negated range so that NaN is rejected too: comparisons with NaN are false.
    if (!(r.fps >= kMinRequestFps && r.fps <= kMaxRequestFps)) return reject("rate");
    if (r.codec != 1 && r.codec != 2) return reject("codec");
    frameStep_ = 1.0 / double(r.fps);
    // The request still counts as accepted, so StreamActive is sent and audio can run while video_
    // stays null.
    if (options_.noVideo) return true;
    if (file_) {
        // The source is made once; a later request changes only the pace. The requested size and
        // codec do not alter what the file delivers, so the printed codec comes from the options.
        if (!video_) video_ = std::make_unique<FileSource>(file_);
        printLine("streaming-file " + std::to_string(file_->units.size()) + " " + codecName(options_.videoCodec) +
                  " " + formatFloat(r.fps));
        return true;
    }
    // 4:2:0 needs even sizes; an odd request is served one pixel smaller.
    const int width = int(r.width & ~1u), height = int(r.height & ~1u);
    // A width or height of 1 passes the first check but has just been rounded down to 0.
    if (width == 0 || height == 0) return reject("size");
    const VideoCodec codec = r.codec == 1 ? VideoCodec::kH264 : VideoCodec::kHevc;
    // The engine may repeat a request unchanged; the running encoder serves it.
    if (pattern_ && current_ && current_->codec == r.codec && current_->width == r.width &&
        current_->height == r.height && current_->fps == r.fps)
        return true;
    std::string error;
    // Created before the old encoder is touched, so on failure the pattern keeps the encoder it
    // has.
    auto encoder = VideoEncoder::create(codec, width, height, double(r.fps), options_.keyframeInterval, error);
    if (!encoder) {
        printLine("error " + error);
        return false;
    }
    pendingUnits_.clear();  // units of the old format are not sent any more
    // video_ owns the source and pattern_ only points into it. Swapping the encoder keeps that
    // pointer valid.
    if (pattern_) {
        pattern_->setEncoder(std::move(encoder));
    } else {
        auto source = std::make_unique<PatternSource>(std::move(encoder));
        pattern_ = source.get();
        video_ = std::move(source);
    }
    // Stored only after success, so repeating a request that failed tries the encoder again.
    current_ = r;
    printLine("encoding " + std::to_string(width) + " " + std::to_string(height) + " " + formatFloat(r.fps) + " " +
              codecName(codec));
    return true;
}

void Session::sendShortMessages() {
    // Messages shorter than their type's layout; the engine has to drop them
    // without reading past their length and go on.
    std::vector<Bytes> list;
    list.push_back(rawHeader(msg::kVideoPacket, 4));
    list.push_back(headerOnly(msg::kAudioPacket));
    // The header overwrites the first four bytes, which leaves three bytes of payload.
    Bytes video7(7, 0x11);
    putU32(video7.data(), makeHeader(msg::kVideoPacket, 7));
    list.push_back(video7);
    // The 96 bytes after the header hold no zero, so text read from them finds no terminator.
    Bytes info(100, 0x41);
    putU32(info.data(), makeHeader(msg::kPhoneInfo, 100));
    list.push_back(info);
    // Only four bytes follow the header, too few for a 64-bit challenge.
    Bytes challenge(8, 0);
    putU32(challenge.data(), makeHeader(msg::kPasscodeChallenge, 8));
    list.push_back(challenge);
    for (std::uint8_t t :
         {msg::kNotice16, msg::kNotice19, msg::kNotice20, msg::kNotice21, msg::kNotice22, msg::kNotice25})
        list.push_back(words(t, {1}));
    Bytes names = nameList(7, {"a"});
    putU32(names.data() + 4, 1000);  // count far beyond the length
    list.push_back(names);
    list.push_back(words(msg::kNotice24, {1}));
    for (const Bytes& m : list)
        if (!send(m)) return;
}

// Called at most once by run(), when enough media packets are out. Modes that set silent_ keep the
// connection open but send nothing further. Results of send() can be ignored here because a
// failure has already set ended_, which run() checks next.
void Session::misbehave() {
    printLine(std::string("misbehave ") + misbehaveName(options_.misbehave));
    switch (options_.misbehave) {
    case Misbehave::kDrop: endWith("dropped"); return;
    case Misbehave::kStall: silent_ = true; return;
    case Misbehave::kOversize:
        send(rawHeader(msg::kVideoPacket, kMaxMessageSize + 1));
        silent_ = true;
        return;
    case Misbehave::kUndersize:
        send(rawHeader(msg::kVideoPacket, 2));
        silent_ = true;
        return;
    case Misbehave::kGarbage: {
        Bytes garbage(kGarbageBytes);
        for (std::uint8_t& b : garbage) b = std::uint8_t(random_());
        send(garbage);
        silent_ = true;
        return;
    }
    case Misbehave::kShort: sendShortMessages(); return;
    // Setting the lowest bit keeps a challenge from being 0.
    case Misbehave::kRepeatChallenge:
        for (int i = 0; i < kRepeatedChallenges; ++i)
            if (!send(passcodeChallenge(random_() | 1))) return;
        return;
    // The first one already differs from the Hello sent by run(): with hevc false, i = 0 gives
    // false == false, so the flag goes out as true, then false for i = 1.
    case Misbehave::kHelloFlood:
        // Each differs from the one before (the codec flag alternates).
        for (int i = 0; i < kFloodHellos; ++i)
            if (!send(hello(options_.hevc == (i % 2 == 1), options_.formats))) return;
        return;
    case Misbehave::kNoticeFlood: noticeFlood_ = true; return;
    // run() handles these modes itself and marks them as done before streaming, so they do not get
    // here.
    case Misbehave::kNone:
    case Misbehave::kShortHello:
    case Misbehave::kZeroLengthHeader:
    case Misbehave::kPingOnly: return;
    }
}

// Sends 64 notices and returns, so run() can still see a stop and send pings and media between
// batches.
bool Session::sendNoticeBatch() {
    static constexpr std::uint8_t kTypes[] = {msg::kNotice16, msg::kNotice19, msg::kNotice20,
                                              msg::kNotice21, msg::kNotice22, msg::kNotice25};
    for (int i = 0; i < kNoticeBatch; ++i) {
        // The counter goes into the message and also picks the type: 1 gives kNotice19, 5 gives
        // kNotice25 and 6 starts over at kNotice16.
        const std::uint32_t n = ++noticeCounter_;
        const std::uint8_t type = kTypes[n % std::size(kTypes)];
        const bool twoWords = type == msg::kNotice16 || type == msg::kNotice25;
        if (!send(twoWords ? words(type, {n, floatBits(1.0f)}) : words(type, {n, 1, 2, floatBits(0.5f)})))
            return false;
    }
    return true;
}

void Session::run() {
    // Started before the first send so that an early close or a quick passcode answer is noticed.
    reader_ = std::thread([this] { readLoop(); });
    const auto start = Clock::now();
    auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // The packets' stamps count from `start`; its steady-clock reading lets a
    // reader on the same machine put them on its own clock.
    printLine("stamp-origin " + std::to_string(std::chrono::duration<double>(start.time_since_epoch()).count()));
    // Stands for "not scheduled": a time the clock does not reach, which also loses in the
    // std::min below.
    const double never = 1e300;

    bool ok = send(info_.get());
    if (ok && options_.passcode) ok = passcodeStep();
    if (ok) {
        ok = send(options_.misbehave == Misbehave::kShortHello ? shortHello(options_.hevc, 1000)
                                                               : hello(options_.hevc, options_.formats));
        if (ok)
            printLine("hello-sent " + std::to_string(options_.formats.size()) + " " +
                      (options_.hevc ? "hevc" : "h264"));
    }
    // Hello and PhoneInfo, then pings only: format requests are not served.
    const bool pingOnly = options_.misbehave == Misbehave::kPingOnly;
    if (ok && pingOnly) printLine(std::string("misbehave ") + misbehaveName(options_.misbehave));
    if (ok && options_.misbehave == Misbehave::kZeroLengthHeader) {
        // Right after the Hello, a header whose length field is 0: no message
        // can be framed after it. Then nothing more, as a broken phone would.
        printLine(std::string("misbehave ") + misbehaveName(options_.misbehave));
        send(rawHeader(msg::kVideoPacket, 0));
        silent_ = true;
    }

    if (ok && !options_.noAudio) {
        std::string error;
        tone_ = ToneEncoder::create(options_.toneHz, error);
        // Not fatal: without an encoder nextAudio stays at never and the session runs without
        // sound.
        if (!tone_) printLine("error " + error);
    }

    bool streaming = false;
    // True from the start for modes that have no step to trigger after a number of media packets.
    bool misbehaved = options_.misbehave == Misbehave::kNone || options_.misbehave == Misbehave::kShortHello ||
                      options_.misbehave == Misbehave::kZeroLengthHeader || pingOnly;
    double nextPing = options_.pingInterval > 0 ? now() + options_.pingInterval : never;
    double nextVideo = never, nextAudio = never;

    while (ok) {
        std::optional<FormatRequest> request;
        std::vector<Bytes> queued;
        {
            // Work is swapped out under the lock and done after it is released, so slow sends and
            // encoder setup do not hold up the reader.
            std::lock_guard lock(mutex_);
            if (ended_ || stop_) break;
            request.swap(pendingFormat_);
            queued.swap(queued_);
        }
        if (silent_) queued.clear();
        for (const Bytes& m : queued)
            if (!send(m)) break;

        double t = now();
        // applyFormat() comes before the streaming test on purpose: a later request is still
        // applied, but StreamActive is sent only once. After a failed send, continue leads to the
        // ended_ check above, which leaves the loop.
        if (request && !silent_ && !pingOnly && applyFormat(*request) && !streaming) {
            if (!send(headerOnly(msg::kStreamActive))) continue;
            printLine("stream-active");
            streaming = true;
            nextVideo = video_ ? t : never;
            nextAudio = tone_ ? t : never;
        }
        if (!silent_ && t >= nextPing) {
            if (!send(headerOnly(msg::kPing))) continue;
            // Counted from now, not from the missed time, so late pings do not pile up.
            nextPing = t + options_.pingInterval;
        }
        // Tested before the next packet goes out: with misbehaveAfter at 2, two packets are sent
        // and the third is not.
        if (streaming && !misbehaved && videoPackets_ + audioPackets_ >= options_.misbehaveAfter) {
            misbehaved = true;
            misbehave();
            continue;
        }
        if (noticeFlood_ && !silent_ && !sendNoticeBatch()) continue;
        if (streaming && !silent_) {
            // One media packet per pass, so the misbehaviour count is exact.
            const bool audioDue = t >= nextAudio;
            // A new frame is fetched only when the units of the last one are gone. If audio is due
            // too, the earlier of the two goes first, and video wins a tie.
            const bool videoDue = pendingUnits_.empty() && t >= nextVideo;
            if (videoDue && (!audioDue || nextVideo <= nextAudio)) {
                std::string error;
                if (!video_->nextFrame(pendingUnits_, error)) {
                    // Video ends here for good, while audio and pings carry on.
                    printLine("error " + error);
                    nextVideo = never;
                } else {
                    // Units are taken from the back, so A, B, C is stored as C, B, A and still
                    // leaves in the order A, B, C.
                    std::reverse(pendingUnits_.begin(), pendingUnits_.end());
                    // Adding to the planned time, not to the current one, keeps small delays from
                    // lowering the average rate.
                    nextVideo += frameStep_;
                    if (nextVideo < t - 0.5) nextVideo = t;  // fell behind: do not burst
                }
            }
            if (!pendingUnits_.empty()) {
                Bytes unit = std::move(pendingUnits_.back());
                pendingUnits_.pop_back();
                // A unit that would exceed the message limit is skipped and not counted.
                if (unit.size() + msg::kPacketDataOffset <= kMaxMessageSize) {
                    // Stamped as it is sent, after the encoding: a reader of
                    // the stamps sees the time from send to arrival.
                    if (!send(videoPacket(float(now()), unit.data(), unit.size()))) continue;
                    ++videoPackets_;
                }
                continue;
            }
            if (audioDue) {
                Bytes packet = tone_->next();
                // An empty packet is not sent, but the schedule below still moves on by one step.
                if (!packet.empty()) {
                    if (!send(audioPacket(packet.data(), packet.size()))) continue;
                    ++audioPackets_;
                }
                nextAudio += kAudioStep;
                if (nextAudio < t - 0.5) nextAudio = t;
                continue;
            }
        }
        double due =
            silent_ ? never : std::min({nextPing, streaming ? nextVideo : never, streaming ? nextAudio : never});
        // The cap of 0.1 s also keeps the 1e300 of never out of wait_for, where it would not fit
        // the clock's range. A notice flood does not pause at all.
        double wait = noticeFlood_ ? 0.0 : std::clamp(due - now(), 0.0, 0.1);
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::duration<double>(wait), [&] {
            return ended_ || stop_ || pendingFormat_.has_value() || (!queued_.empty() && !silent_);
        });
    }

    std::string reason;
    {
        // The reason is copied before the shutdown below, which can make the reader report
        // "closed" for a connection that was ended from this side.
        std::lock_guard lock(mutex_);
        stop_ = true;
        reason = ended_ ? endReason_ : "stopped";
    }
    ::shutdown(fd_.get(), SHUT_RDWR);
    // The reader polls this descriptor, so it must be gone before the close; otherwise it could
    // end up reading from a new file that was given the same number.
    if (reader_.joinable()) reader_.join();
    fd_.reset();
    printLine("engine-disconnected " + reason + " video=" + std::to_string(videoPackets_) +
              " audio=" + std::to_string(audioPackets_));
    // Set last, after the final line is printed, so an owner that sees finished() has little left
    // to wait for in the destructor's join.
    finished_ = true;
}

}  // namespace lumox::phone
