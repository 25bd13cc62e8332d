// A host that calls every export from eight threads at once: random order,
// instance indexes in and out of range, null, empty, over-long and odd texts,
// NaN, infinite and huge floats. The engine runs four instances over a driver
// with a phone on USB, so the calls meet live links, the control threads and
// the output threads. The preview exports come from one of the threads only,
// the host's user-interface thread as the interface asks. Each thread makes a
// fixed number of calls from its own seeded generator; what a run shows is
// that nothing crashes or races (the sanitizer builds run it too), that the
// opens handed out each instance once, and that the engine streams afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 250;
constexpr int kInstances = 4;
const char* const kPhoneId = "2a000000000000000000000000000042";
const char* const kPhoneIdText = "42";

// The exports the host loads beside EngineHost's own.
struct MoreExports {
    decltype(&EFocus) focus = nullptr;
    decltype(&EFocusDistance) focusDistance = nullptr;
    decltype(&ESetBlank) setBlank = nullptr;
    decltype(&ERefresh) refresh = nullptr;
    decltype(&SetSize) setSize = nullptr;
    decltype(&SetAlpha) setAlpha = nullptr;
    decltype(&SetNumDesiredSamples) setSamples = nullptr;
    decltype(&SetAdapter) setAdapter = nullptr;
    decltype(&GetBackBufferNoRef) backBuffer = nullptr;
    decltype(&Render) render = nullptr;
    decltype(&Destroy) destroy = nullptr;

    bool load() {
        void* library = dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (!library) return false;
        bind(library, "EFocus", focus);
        bind(library, "EFocusDistance", focusDistance);
        bind(library, "ESetBlank", setBlank);
        bind(library, "ERefresh", refresh);
        bind(library, "SetSize", setSize);
        bind(library, "SetAlpha", setAlpha);
        bind(library, "SetNumDesiredSamples", setSamples);
        bind(library, "SetAdapter", setAdapter);
        bind(library, "GetBackBufferNoRef", backBuffer);
        bind(library, "Render", render);
        bind(library, "Destroy", destroy);
        dlclose(library);  // EngineHost keeps it loaded
        return focus && focusDistance && setBlank && refresh && setSize && setAlpha && setSamples && setAdapter &&
               backBuffer && render && destroy;
    }
    template <typename F>
    static void bind(void* library, const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(library, name));
    }
};

// What the callbacks saw; each callback is as cheap as a host's should be.
std::atomic<int> callbackCalls{0};
std::mutex listMutex;
std::condition_variable listChanged;
std::set<std::string> currentOf0;  // phones instance 0 listed as its current one

void ENGINE_CALL onStatus(int32_t, int32_t) { ++callbackCalls; }
void ENGINE_CALL onTwoWords(int32_t, int32_t, int32_t) { ++callbackCalls; }
void ENGINE_CALL onPhone(int32_t index, int32_t, const char* idText, const char*, int32_t isCurrent) {
    ++callbackCalls;
    if (index != 0 || !isCurrent) return;
    std::lock_guard lock(listMutex);
    currentOf0.insert(idText);
    listChanged.notify_all();
}
void ENGINE_CALL onFourWords(int32_t, int32_t, int32_t, int32_t, int32_t) { ++callbackCalls; }
void ENGINE_CALL onFloats(int32_t, float, float, float, int32_t) { ++callbackCalls; }
void ENGINE_CALL onFourFloats(int32_t, float, float, float, float) { ++callbackCalls; }
void ENGINE_CALL onWordFloat(int32_t, int32_t, float) { ++callbackCalls; }
void ENGINE_CALL onNames(int32_t, const char*, int32_t) { ++callbackCalls; }
int32_t ENGINE_CALL onMenu(int32_t, const char*) {
    ++callbackCalls;
    return 0;
}
uint64_t ENGINE_CALL onHash(int32_t, const uint8_t*, const char*) {
    ++callbackCalls;
    return 0;
}

const std::vector<uint32_t> kIndexes{0, 1, 2, 3, 4, 7, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
const std::vector<int32_t> kIntegers{0, 1, -1, 2, 3, 7, 255, 256, 0x7FFFFFFF, std::numeric_limits<int32_t>::min()};
const std::vector<float> kFloats{0.0f,
                                 -0.0f,
                                 0.5f,
                                 1.0f,
                                 -1.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::denorm_min(),
                                 1e30f};

std::vector<std::string> oddTexts() {
    return {"",
            kPhoneIdText,
            "-1",
            "042",
            "+42",
            " 42",
            "42 ",
            "4294967338",
            "\xff\xfe\x80",
            std::string(1, '\x7f'),
            std::string(100000, '9'),
            std::string(4096, 'x')};
}

class Storm {
public:
    Storm(EngineHost& host, const MoreExports& more) : host_(host), more_(more), texts_(oddTexts()) {}

    // One host thread's calls; thread 0 is also the user-interface thread.
    void run(int thread, std::latch& start) {
        std::mt19937 random(0x5EED0000u + unsigned(thread));
        start.arrive_and_wait();
        for (int call = 0; call < kCallsPerThread; ++call) {
            const int choices = thread == 0 ? 22 : 15;
            one(random, int(random() % unsigned(choices)));
        }
    }

    std::vector<int32_t> openResults() {
        std::lock_guard lock(mutex_);
        return opens_;
    }

private:
    template <typename T>
    static const T& pick(std::mt19937& random, const std::vector<T>& from) {
        return from[random() % from.size()];
    }
    const char* text(std::mt19937& random) {
        const std::size_t n = random() % (texts_.size() + 1);
        return n == texts_.size() ? nullptr : texts_[n].c_str();
    }

    void one(std::mt19937& random, int which) {
        const uint32_t index = pick(random, kIndexes);
        switch (which) {
        case 0: {
            const int32_t opened = host_.open();
            std::lock_guard lock(mutex_);
            opens_.push_back(opened);
            break;
        }
        case 1:
            if (random() % 2)
                host_.setCallback(index, onTwoWords, onTwoWords, onPhone, onFourWords, onFloats, onFourFloats,
                                  onFourWords, onWordFloat, onNames, onMenu);
            else
                host_.setCallback(index, nullptr, nullptr, random() % 2 ? onPhone : nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        case 2: host_.setIdleCallback(index, random() % 2 ? onHash : nullptr); break;
        case 3: host_.buttonEvent(index, pick(random, kIntegers), pick(random, kIntegers)); break;
        case 4: more_.focus(index, pick(random, kFloats), pick(random, kFloats), uint8_t(random())); break;
        case 5: more_.focusDistance(index, pick(random, kIntegers), pick(random, kFloats)); break;
        case 6: host_.setVideoFormat(index, pick(random, kIntegers)); break;
        case 7: host_.setActiveIdx(index); break;
        case 8: more_.setBlank(uint8_t(random() % 3 == 0 ? random() : random() % 2)); break;
        case 9: host_.selectPhone(index, text(random)); break;
        case 10: more_.refresh(); break;
        case 11: {
            std::array<uint8_t, 16> id{};
            if (random() % 2) {
                id[0] = 0x2a;
                id[15] = 0x42;
            } else {
                for (auto& byte : id) byte = uint8_t(random());
            }
            host_.setPasscode(random() % 4 == 0 ? nullptr : id.data(), text(random));
            break;
        }
        case 12:
        case 13:
        case 14:
            // The calls a host makes most: the ones that meet the instances' threads.
            if (which == 12) host_.setVideoFormat(index % 4, int32_t(random() % 4));
            if (which == 13) more_.setBlank(uint8_t(random() % 2));
            if (which == 14) host_.selectPhone(index % 4, kPhoneIdText);
            break;
        // The preview exports, on the user-interface thread only.
        case 15: {
            static const std::vector<std::pair<uint32_t, uint32_t>> sizes{{0, 0},     {1, 1},    {320, 180},
                                                                          {640, 360}, {4097, 1}, {1, 4097}};
            const auto& size = pick(random, sizes);
            more_.setSize(size.first, size.second);
            break;
        }
        case 16: more_.setAlpha(pick(random, kIntegers)); break;
        case 17: more_.setSamples(uint32_t(pick(random, kIntegers))); break;
        case 18: more_.setAdapter(LumoxPoint{pick(random, kIntegers), pick(random, kIntegers)}); break;
        case 19: {
            void* surface = nullptr;
            more_.backBuffer(random() % 4 == 0 ? nullptr : &surface);
            break;
        }
        case 20: more_.render(); break;
        default: more_.destroy(); break;
        }
    }

    EngineHost& host_;
    const MoreExports& more_;
    const std::vector<std::string> texts_;
    std::mutex mutex_;
    std::vector<int32_t> opens_;
};

TEST(ExportStorm, EveryExportFromEightThreadsAtOnce) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--instances", "4", "--open", "640x360", "--format", "1", "--no-frame-lines",
                                   "--no-audio-lines", "--pipewire", "off"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(lumox::test::loopbackPhoneArgs(kPhoneId, "Storm"));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    MoreExports more;
    ASSERT_TRUE(more.load());
    host.addAdbDevice("STORM", phone.infoPort(), phone.controlPort());
    host.initialize(kInstances, onStatus);

    Storm storm(host, more);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { storm.run(i, start); });
    for (auto& thread : threads) thread.join();

    // Each instance was opened once, whichever threads asked; the other opens
    // found none left.
    std::vector<int32_t> opened;
    for (int32_t result : storm.openResults()) {
        if (result == -1) continue;
        opened.push_back(result);
    }
    for (int i = int(opened.size()); i < kInstances; ++i) opened.push_back(host.open());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(host.open(), -1);

    // The engine still works: instance 0, asked for the phone, lists it as its
    // current one.
    more.setBlank(0);
    host.setCallback(0, nullptr, nullptr, onPhone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    {
        std::lock_guard lock(listMutex);
        currentOf0.clear();
    }
    host.selectPhone(0, kPhoneIdText);
    std::unique_lock lock(listMutex);
    EXPECT_TRUE(listChanged.wait_for(lock, 60s, [] { return currentOf0.count(kPhoneIdText) != 0; }));
    lock.unlock();
    more.destroy();
}

}  // namespace
