#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine.h"
#include "engine_symbols.h"
#include "extra_commands.h"
#include "passcode_store.h"

// The engine library as a host sees it: loaded with dlopen, every export
// resolved by name, every callback registered and printed as one line.
class HostSession {
public:
    using Exports = EngineSymbols;

    HostSession(const std::string& libraryPath, const std::string& passcodeFile);
    ~HostSession();

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const Exports& exports() const { return exports_; }
    void* handle() const { return handle_; }

    // Runs one command line; false for "quit". A bad command prints one
    // "error COMMAND: ..." line naming what was wrong.
    bool execute(const std::string& line);

    // Prints the engine's failure record with its meaning ("record none"
    // when there is none).
    void printFailureRecord();

    // Prints one line to stdout, whole, whatever thread calls it.
    static void print(const std::string& line);

    // The menu entry the host answers FormatMenuCallback with.
    std::atomic<int32_t> formatChoice{0};
    PasscodeStore passcodes;

private:
    void registerCallbacks(uint32_t index);
    // Runs one command; false with lastError_ set when it was bad.
    bool runCommand(const std::string& command, std::istream& in);

    void* handle_ = nullptr;
    std::string error_;
    Exports exports_;
    int32_t count_ = 0;
    std::string lastError_;
};
