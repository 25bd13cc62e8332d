#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_symbols.h"
#include "temp_config.h"

namespace lumox::test {

// The engine library loaded with dlopen as a host loads it, with every
// callback it needs recorded per instance, and the stand-in adb on PATH
// (LUMOX_FAKE_ADB_DIR = a private directory). One per test process: the
// library's state is process-wide.
// The engine's exports are the host's public members (EngineSymbols).
class EngineHost : public EngineSymbols {
public:
    // `library`: the shipped engine unless a test needs the tests' build
    // (LUMOX_ENGINE_TESTING_LIBRARY) to read back the preview.
    explicit EngineHost(const char* library = LUMOX_ENGINE_LIBRARY);
    ~EngineHost();

    bool loaded() const { return library_ != nullptr; }
    // EInitialize(count), every callback registered for each instance.
    void start(int count);

    // Lists one adb device whose ports 4697 and 4699 go to these local ports.
    void addAdbDevice(const std::string& serial, int infoPort, int controlPort);

    // Waits until `predicate` holds for the recorded state.
    struct State {
        std::map<int, std::vector<int>> statuses;       // per instance, in order
        std::map<int, std::string> currentPhone;        // idText of the listed current phone
        std::map<int, std::vector<std::string>> lists;  // "idText|label|isCurrent"
        std::map<int, std::pair<int, int>> videoSize;
        std::map<int, std::string> menu;
        std::map<int, int> menus;    // format menu callbacks per instance
        std::map<int, int> notices;  // notice callbacks (0x10, 0x13-0x16, 0x18, 0x19) per instance
        int passcodeRequests = 0;

        // Whether instance `index` reported this status, and its last one.
        bool sawState(int index, int state) const;
        int lastState(int index) const;
        // Whether a phone-list line "idText|label|isCurrent" reached instance `index`.
        bool listed(int index, const std::string& line) const;
    };
    bool waitUntil(const std::function<bool(const State&)>& predicate, std::chrono::milliseconds timeout);
    State snapshot();
    // The hash the host returns to passcode challenges (0: none known).
    void setKnownHash(std::uint64_t hash);

    const TempConfigHome& home() const { return home_; }

private:
    TempConfigHome home_;
    void* library_ = nullptr;
    std::string devices_ = "List of devices attached\n";
    std::string targets_;
};

// For waitUntil: instance `index` lists the phone `idText` as its current one.
std::function<bool(const EngineHost::State&)> currentIs(int index, const std::string& idText);

}  // namespace lumox::test
