#pragma once

#include <atomic>
#include <thread>

#include "common/phone_id.h"

namespace lumox {

class CommandQueue;

// What the control loop drives; the engine core carries each duty out on the
// loop's thread.
class ControlDuties {
public:
    virtual ~ControlDuties() = default;
    // A select-phone command came out of the queue.
    virtual void selectPhone(const PhoneId& id) = 0;
    // A refresh command's delay ran out.
    virtual void refresh() = 0;
    // Every pass: chooses a phone when one is due and the instance has none.
    virtual void lookForPhone() = 0;
    // Once a cycle: in-use status, address changes, format follow-up.
    virtual void periodicDuties() = 0;
};

// The control thread of an opened instance: after a start-up wait it takes
// the queue's commands, runs a refresh once its delay has passed (one refresh
// deadline at a time), looks for a phone on every pass and does the periodic
// duties once every ten passes. Owns the thread and its running flag; the
// queue and the duties are handed in and outlive the loop.
class ControlLoop {
public:
    ControlLoop(CommandQueue& queue, ControlDuties& duties) : queue_(queue), duties_(duties) {}
    ~ControlLoop() { stop(); }
    ControlLoop(const ControlLoop&) = delete;
    ControlLoop& operator=(const ControlLoop&) = delete;

    // Starts the thread; false when the system gives none.
    bool start();
    // Ends the loop at its next check and joins the thread; harmless when it
    // never started.
    void stop();

private:
    void run() noexcept;

    CommandQueue& queue_;
    ControlDuties& duties_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace lumox
