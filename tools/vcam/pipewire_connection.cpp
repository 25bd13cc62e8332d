/*
 * Builds the PipeWire client objects in dependency order, loop, context, then core, and tears them
 * down in reverse. A failed step returns null, and the destructor then releases just the parts
 * that were made. The loop thread does not run until start(), so a caller can add its own objects
 * first.
 */
#include "pipewire_connection.h"

#include "pipewire_headers.h"

namespace lumox::vcam {

std::unique_ptr<PipeWireConnection> PipeWireConnection::connect(const std::string& name, std::string& error) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->threadLoop_ = pw_thread_loop_new(name.c_str(), nullptr);
    if (!connection->threadLoop_) {
        error = "thread-loop";
        return nullptr;
    }
    // Declared after `connection`, so an early return unlocks the loop before the destructor
    // destroys it.
    LoopLock lock(connection->threadLoop_);
    connection->context_ = pw_context_new(connection->loop(), nullptr, 0);
    if (!connection->context_) {
        error = "context";
        return nullptr;
    }
    connection->core_ = pw_context_connect(connection->context_, nullptr, 0);
    if (!connection->core_) {
        error = "no-daemon";
        return nullptr;
    }
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    // The thread ends first, because the calls below run without the loop lock.
    stop();
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (threadLoop_) pw_thread_loop_destroy(threadLoop_);  // also frees the loop's timers
}

pw_loop* PipeWireConnection::loop() const { return pw_thread_loop_get_loop(threadLoop_); }

bool PipeWireConnection::start() {
    if (running_) return true;
    running_ = pw_thread_loop_start(threadLoop_) >= 0;
    return running_;
}

void PipeWireConnection::stop() {
    if (running_) pw_thread_loop_stop(threadLoop_);
    running_ = false;
}

PipeWireConnection::LoopLock::LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }

PipeWireConnection::LoopLock::~LoopLock() { pw_thread_loop_unlock(loop_); }

}  // namespace lumox::vcam
