#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/link.h"
#include "connection/link_listener.h"

namespace lumox::test {

// A Link double with a receive thread of its own, as the real links have: the
// test posts phone messages and the thread hands them to the listener (the
// link coming up first), so every callback runs on the link's thread. Messages
// posted with postOnDestruction are delivered when destruction starts, before
// the thread is joined: the moment at which a real link's last message can
// still be in flight while its owner takes it down. Every send is recorded.
class ScriptedLink : public Link {
public:
    using Bytes = std::vector<std::uint8_t>;

    ScriptedLink(LinkListener& listener, const PhoneId& id) : listener_(listener) {
        phoneId_ = id;
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedLink() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    void post(Bytes message) {
        {
            std::lock_guard lock(mutex_);
            inbox_.push_back(std::move(message));
        }
        wake_.notify_all();
    }
    void postOnDestruction(Bytes message) {
        std::lock_guard lock(mutex_);
        lastWords_.push_back(std::move(message));
    }
    // Waits until every posted message has been handled by the listener.
    void waitHandled() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return inbox_.empty() && !busy_; });
    }

    bool Send(const void* bytes, std::size_t length) override {
        std::lock_guard lock(mutex_);
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        sent_.emplace_back(p, p + length);
        return true;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    std::vector<Bytes> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The sent messages of one type.
    std::vector<Bytes> sentOfType(std::uint8_t type) {
        std::vector<Bytes> out;
        for (const Bytes& m : sent())
            if (m.size() >= 4 && m[3] == type) out.push_back(m);
        return out;
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    void run() {
        bool up = false;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !inbox_.empty(); });
            std::deque<Bytes>& source = inbox_.empty() && stopping_ ? lastWords_ : inbox_;
            if (source.empty()) return;
            Bytes message = std::move(source.front());
            source.pop_front();
            busy_ = true;
            lock.unlock();
            if (!up) {
                up = true;
                listener_.OnLinkUp(*this);
            }
            listener_.OnMessage(*this, message.data(), message.size());
            lock.lock();
            busy_ = false;
            wake_.notify_all();
        }
    }

    LinkListener& listener_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Bytes> inbox_;
    std::deque<Bytes> lastWords_;
    std::vector<Bytes> sent_;
    bool stopping_ = false;
    bool busy_ = false;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace lumox::test
