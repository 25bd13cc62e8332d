/*
 * Loads the engine library into the test process and records what its callbacks report. The
 * callbacks take no context pointer, so they write to one file-wide state under one mutex, and
 * tests read it through waitUntil() or snapshot(). The constructor prepares the environment and
 * resolves the exports, start() registers the callbacks, and the destructor uninitializes the
 * instances. Check loaded() before start(), which calls through the resolved pointers.
 */
#include "engine_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <type_traits>

namespace lumox::test {
namespace {

std::mutex mutex;
std::condition_variable changed;
EngineHost::State state;
std::atomic<std::uint64_t> knownHash{0};

// Every recorded change goes through here, so a waiter rechecks its predicate after each one.
template <typename F>
void update(F f) {
    std::lock_guard lock(mutex);
    f(state);
    changed.notify_all();
}

void onStatus(int32_t index, int32_t status) {
    update([&](auto& s) { s.statuses[index].push_back(status); });
}
void onVideoSize(int32_t index, int32_t width, int32_t height) {
    update([&](auto& s) { s.videoSize[index] = {width, height}; });
}
// A line that isn't current leaves currentPhone as it was, so that map keeps the last phone
// reported as current.
void onPhone(int32_t index, int32_t, const char* idText, const char* label, int32_t isCurrent) {
    update([&](auto& s) {
        s.lists[index].push_back(std::string(idText) + "|" + label + "|" + std::to_string(isCurrent));
        if (isCurrent) s.currentPhone[index] = idText;
    });
}
int32_t onMenu(int32_t index, const char* menu) {
    update([&](auto& s) {
        s.menu[index] = menu;
        ++s.menus[index];
    });
    return 0;
}
void countNotice(int32_t index) {
    update([&](auto& s) { ++s.notices[index]; });
}
void onNotice16(int32_t index, int32_t, int32_t) { countNotice(index); }
void onNoticeWords(int32_t index, int32_t, int32_t, int32_t, int32_t) { countNotice(index); }
void onNotice20(int32_t index, float, float, float, int32_t) { countNotice(index); }
void onNotice21(int32_t index, float, float, float, float) { countNotice(index); }
void onNotice25(int32_t index, int32_t, float) { countNotice(index); }
void onNotice24(int32_t index, const char*, int32_t) { countNotice(index); }
// The request is counted before the hash is read. The hash is atomic because setKnownHash()
// doesn't take the mutex.
uint64_t onPasscodeHash(int32_t, const uint8_t*, const char*) {
    update([](auto& s) { ++s.passcodeRequests; });
    return knownHash.load();
}

}  // namespace

EngineHost::EngineHost(const char* library) {
    setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home_.path().c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);
    std::ofstream(home_.path() + "/devices.txt") << devices_;
    library_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    // The lambda casts each symbol to the type of the member that receives it. If resolving fails,
    // the library is closed again and loaded() is false.
    const bool ok = resolveEngineSymbols(*this, [this](const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(library_, name));
        return out != nullptr;
    });
    if (!ok) {
        dlclose(library_);
        library_ = nullptr;
    }
}

EngineHost::~EngineHost() {
    if (!library_) return;
    for (uint32_t i = 0; i < 4; ++i) uninitialize(i);
}

void EngineHost::start(int count) {
    initialize(count, onStatus);
    // Callbacks go to instances 0 to 3 at most: a count of 6 still reaches initialize(), but
    // registers four.
    for (int i = 0; i < count && i < 4; ++i) {
        setCallback(uint32_t(i), onNotice16, onVideoSize, onPhone, onNoticeWords, onNotice20, onNotice21,
                    onNoticeWords, onNotice25, onNotice24, onMenu);
        setIdleCallback(uint32_t(i), onPasscodeHash);
    }
}

void EngineHost::addAdbDevice(const std::string& serial, int infoPort, int controlPort) {
    devices_ += serial + "\tdevice\n";
    targets_ +=
        serial + " 4697 " + std::to_string(infoPort) + "\n" + serial + " 4699 " + std::to_string(controlPort) + "\n";
    // Targets are written before devices, so a serial is never listed before its ports can be
    // looked up. Serial "A" with ports 5000 and 5001 gives "A 4697 5000" and "A 4699 5001".
    std::ofstream(home_.path() + "/targets.txt") << targets_;
    std::ofstream(home_.path() + "/devices.txt") << devices_;
}

// The predicate runs with the mutex held, so it must not call snapshot() or waitUntil(), which
// would lock it again.
bool EngineHost::waitUntil(const std::function<bool(const State&)>& predicate, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(state); });
}

EngineHost::State EngineHost::snapshot() {
    std::lock_guard lock(mutex);
    return state;
}

bool EngineHost::State::sawState(int index, int state) const {
    auto it = statuses.find(index);
    return it != statuses.end() && std::find(it->second.begin(), it->second.end(), state) != it->second.end();
}

// -100 means that the instance has reported no status yet.
int EngineHost::State::lastState(int index) const {
    auto it = statuses.find(index);
    return it == statuses.end() || it->second.empty() ? -100 : it->second.back();
}

bool EngineHost::State::listed(int index, const std::string& line) const {
    auto it = lists.find(index);
    return it != lists.end() && std::find(it->second.begin(), it->second.end(), line) != it->second.end();
}

void EngineHost::setKnownHash(std::uint64_t hash) { knownHash.store(hash); }

// Captures by value, so the predicate outlives its arguments; count() keeps at() from throwing
// before a phone is listed.
std::function<bool(const EngineHost::State&)> currentIs(int index, const std::string& idText) {
    return [=](const EngineHost::State& s) {
        return s.currentPhone.count(index) && s.currentPhone.at(index) == idText;
    };
}

}  // namespace lumox::test
