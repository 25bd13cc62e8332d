#pragma once

#include <memory>
#include <string>

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_thread_loop;

namespace lumox::vcam {

// One client connection to the session's PipeWire daemon with the thread loop
// that serves it: what every node lumox-vcam publishes starts from. The
// nodes' objects are created with the loop locked (LoopLock) before start();
// stop() ends the loop thread so that they can be destroyed, before the
// connection itself goes.
class PipeWireConnection {
public:
    // nullptr with `error` set ("thread-loop", "context", "no-daemon") when no
    // daemon answers. `name` names the loop thread.
    static std::unique_ptr<PipeWireConnection> connect(const std::string& name, std::string& error);
    ~PipeWireConnection();

    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    pw_thread_loop* threadLoop() const { return threadLoop_; }
    pw_loop* loop() const;
    pw_core* core() const { return core_; }

    // Starts the loop thread; false when it cannot.
    bool start();
    // Ends the loop thread (idempotent); callbacks have stopped when it returns.
    void stop();

    // Holds the thread loop's lock for a scope.
    class LoopLock {
    public:
        explicit LoopLock(pw_thread_loop* loop);
        ~LoopLock();
        LoopLock(const LoopLock&) = delete;
        LoopLock& operator=(const LoopLock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

private:
    PipeWireConnection() = default;

    pw_thread_loop* threadLoop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    bool running_ = false;
};

}  // namespace lumox::vcam
