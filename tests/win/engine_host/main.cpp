// lumox-winhost: a host application for engine.dll as a Windows host uses it.
// Loads the DLL with LoadLibraryW, finds every export with GetProcAddress
// (the preview ones under their decorated names), registers callbacks, opens
// the instances, exercises the exports and tears everything down again, then
// unloads the DLL, loads it once more and opens an instance of the fresh copy. Prints each callback as a line and a verdict at the end;
// exits with 1 when any check failed.
//
//   lumox-winhost.exe [path\to\engine.dll]   (default: engine.dll beside the exe)
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dll_path.h"
#include "engine.h"

namespace {

// Calls the engine's exports in the order a host would and compares return values, hash results
// and status callback counts with fixed expectations. find turns export names into function
// pointers, check prints and counts results, and the callbacks print what the engine passes them,
// while onStatus also keeps counters that wmain compares after its EOpen calls. The order in wmain
// matters: exports are resolved before use, EInitialize comes before EOpen, and the instances are
// uninitialized before the DLL is freed. Function pointers do not survive FreeLibrary, so the
// second load resolves its own.
int failures = 0;

// A failed check adds to failures and the run goes on, so one run can show several broken
// expectations. The flush after each verdict keeps the lines printed so far even if a later engine
// call crashes the process.
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Set at the top of wmain, before the DLL is loaded, so that onStatus has a thread id to compare
// with from its first call.
DWORD hostThread = 0;
// These are atomic because onStatus does not assume which thread calls it, while wmain reads them
// on the main thread. They belong to the host, so reloading the DLL does not reset them.
std::atomic<int> statusCalls{0};
std::atomic<int> statusOnHostThread{0};
std::atomic<int> lastStatusIndex{-1};

void ENGINE_CALL onStatus(int32_t index, int32_t status) {
    std::printf("status %d %d\n", int(index), int(status));
    std::fflush(stdout);
    ++statusCalls;
    if (GetCurrentThreadId() == hostThread) ++statusOnHostThread;
    lastStatusIndex = index;
}
void ENGINE_CALL onNotice16(int32_t index, int32_t a, int32_t b) { std::printf("notice16 %d %d %d\n", index, a, b); }
void ENGINE_CALL onVideoSize(int32_t index, int32_t w, int32_t h) { std::printf("size %d %d %d\n", index, w, h); }
// A null id or label is printed as an empty string, because passing null to %s is undefined.
void ENGINE_CALL onPhoneList(int32_t index, int32_t position, const char* id, const char* label, int32_t current) {
    std::printf("phone %d %d %s %s %d\n", index, position, id ? id : "", label ? label : "", current);
}
void ENGINE_CALL onNotice19(int32_t index, int32_t, int32_t, int32_t, int32_t) {
    std::printf("notice19 %d\n", index);
}
void ENGINE_CALL onNotice20(int32_t index, float, float, float, int32_t) { std::printf("notice20 %d\n", index); }
void ENGINE_CALL onNotice21(int32_t index, float, float, float, float) { std::printf("notice21 %d\n", index); }
void ENGINE_CALL onNotice22(int32_t index, int32_t, int32_t, int32_t, int32_t) {
    std::printf("notice22 %d\n", index);
}
void ENGINE_CALL onNotice25(int32_t index, int32_t, float) { std::printf("notice25 %d\n", index); }
void ENGINE_CALL onNotice24(int32_t index, const char* names, int32_t value) {
    std::printf("notice24 %d %s %d\n", index, names ? names : "", value);
}
int32_t ENGINE_CALL onFormatMenu(int32_t index, const char* menu) {
    std::printf("menu %d %s\n", index, menu ? menu : "");
    return 0;
}
uint64_t ENGINE_CALL onPasscodeHash(int32_t index, const uint8_t*, const char* name) {
    std::printf("passcode-asked %d %s\n", index, name ? name : "");
    return 0;
}

// Returns null and adds to failures when the export is absent, instead of stopping, so a run lists
// every missing name before wmain gives up. The cast goes through void* because a direct cast
// between unrelated function pointer types draws compiler warnings.
template <typename Fn>
Fn find(HMODULE module, const char* name) {
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) {
        std::printf("FAILED: export %s missing\n", name);
        ++failures;
    }
    return fn;
}

// Offset basis and prime of 64-bit FNV-1a, used to work out the expected ESetPasscode results
// independently of the DLL.
constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    hostThread = GetCurrentThreadId();
    const std::wstring dllPath = argc > 1 ? argv[1] : defaultDllPath();
    HMODULE engine = LoadLibraryW(dllPath.c_str());
    if (!engine) {
        std::printf("FAILED: LoadLibraryW(engine.dll): error %lu\n", GetLastError());
        return 1;
    }

    using Initialize = void(ENGINE_CALL*)(int32_t, StatusCallback);
    using Open = int32_t(ENGINE_CALL*)(void);
    using Indexed = void(ENGINE_CALL*)(uint32_t);
    using SetCallbacks =
        void(ENGINE_CALL*)(uint32_t, PhoneNotice16Callback, VideoSizeCallback, PhoneListCallback,
                           PhoneNotice19Callback, PhoneNotice20Callback, PhoneNotice21Callback,
                           PhoneNotice22Callback, PhoneNotice25Callback, PhoneNotice24Callback, FormatMenuCallback);
    using SetIdle = void(ENGINE_CALL*)(uint32_t, PasscodeHashCallback);
    using Button = void(ENGINE_CALL*)(uint32_t, int32_t, int32_t);
    using Focus = void(ENGINE_CALL*)(uint32_t, float, float, uint8_t);
    using FocusDistance = void(ENGINE_CALL*)(uint32_t, int32_t, float);
    using VideoFormat = void(ENGINE_CALL*)(uint32_t, int32_t);
    using Blank = void(ENGINE_CALL*)(uint8_t);
    using Select = void(ENGINE_CALL*)(uint32_t, const char*);
    using Refresh = void(ENGINE_CALL*)(void);
    using Passcode = uint64_t(ENGINE_CALL*)(const uint8_t*, const char*);
    using UsbmuxConnect = int (*)(uint32_t, unsigned short);
    using PlistNewDict = void* (*)(void);

    auto eInitialize = find<Initialize>(engine, "EInitialize");
    auto eOpen = find<Open>(engine, "EOpen");
    auto eUninitialize = find<Indexed>(engine, "EUninitialize");
    auto setCallback = find<SetCallbacks>(engine, "SetCallback");
    auto setIdleCallback = find<SetIdle>(engine, "SetIdleCallback");
    auto buttonEvent = find<Button>(engine, "ButtonEvent");
    auto eFocus = find<Focus>(engine, "EFocus");
    auto eFocusDistance = find<FocusDistance>(engine, "EFocusDistance");
    auto eSetVideoFormat = find<VideoFormat>(engine, "ESetVideoFormat");
    auto eSetActiveIdx = find<Indexed>(engine, "ESetActiveIdx");
    auto eSetBlank = find<Blank>(engine, "ESetBlank");
    auto eSelectPhone = find<Select>(engine, "ESelectPhone");
    auto eRefresh = find<Refresh>(engine, "ERefresh");
    auto eSetPasscode = find<Passcode>(engine, "ESetPasscode");
    // These names carry the 32-bit stdcall decoration, a leading underscore and the argument size
    // in bytes after the @, so _SetSize@8 takes 8 bytes. The pointers are dropped: this loop tests
    // presence and calls nothing.
    for (const char* name : {"_SetSize@8", "_SetAlpha@4", "_SetNumDesiredSamples@4", "_SetAdapter@8",
                             "_GetBackBufferNoRef@4", "_Render@0", "_Destroy@0"})
        find<void*>(engine, name);
    // Both forwarder types lack ENGINE_CALL, so these two are called with the compiler's default
    // convention. Adding the macro could unbalance the stack on 32-bit x86.
    auto usbmuxdConnect = find<UsbmuxConnect>(engine, "usbmuxd_connect");
    auto plistNewDict = find<PlistNewDict>(engine, "plist_new_dict");
    // Must stay ahead of the first engine call, since the pointers below are used without a null
    // test.
    if (failures) {
        std::printf("exports missing, stopping\n");
        return 1;
    }

    // The loading animation is the DLL's own resource 101 of type RT_RCDATA.
    HRSRC animation = FindResourceW(engine, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(10));
    // LockResource gives a pointer into the loaded module, so it needs no release but must not be
    // used after FreeLibrary.
    const void* gif = animation ? LockResource(LoadResource(engine, animation)) : nullptr;
    check(gif && SizeofResource(engine, animation) > 6 && std::memcmp(gif, "GIF89a", 6) == 0,
          "engine.dll carries the loading animation as RT_RCDATA 101");

    const uint8_t phoneId[16] = {0x2A};
    // Before EInitialize slot 0 is empty: no hash.
    check(eSetPasscode(phoneId, "a") == 0, "ESetPasscode without instances returns 0");

    // Makes two slots, 0 and 1. The EOpen checks below expect them to be handed out in that order
    // and then -1 when none is left.
    eInitialize(2, onStatus);
    setCallback(0, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21, onNotice22, onNotice25,
                onNotice24, onFormatMenu);
    setCallback(1, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21, onNotice22, onNotice25,
                onNotice24, onFormatMenu);
    setIdleCallback(0, onPasscodeHash);
    setIdleCallback(9, onPasscodeHash);  // bad index: nothing

    check(eOpen() == 0, "first EOpen returns 0");
    // Read straight after EOpen with no wait, so this passes only if the callback ran before EOpen
    // returned, and on the calling thread.
    check(statusCalls == 1 && statusOnHostThread == 1 && lastStatusIndex == 0,
          "EOpen reported instance 0 through the status callback on the host thread");
    check(eOpen() == 1, "second EOpen returns 1");
    check(statusCalls == 2 && lastStatusIndex == 1, "EOpen reported instance 1");
    check(eOpen() == -1, "third EOpen of two instances returns -1");

    // With no bytes to mix in, the hash is the untouched basis. The expected values here do not
    // involve phoneId either.
    check(eSetPasscode(phoneId, "") == kBasis, "empty passcode hashes to the offset basis");
    // One FNV-1a step: the basis XOR 0x61, multiplied by the prime modulo 2^64, gives
    // 0xaf63dc4c8601ec8c.
    check(eSetPasscode(phoneId, "a") == 0xaf63dc4c8601ec8cull, "ASCII passcode hashes as FNV-1a");
    // As a signed char, 0x80 widens to 0xFFFFFFFFFFFFFF80 before the XOR, so the upper bits of the
    // basis flip too. Standard FNV-1a would XOR 0x80 alone, so the result differs from it for
    // non-ASCII bytes. The unsigned multiplication wraps.
    check(eSetPasscode(phoneId, "\x80") == (kBasis ^ 0xFFFFFFFFFFFFFF80ull) * kPrime, "byte 0x80 is sign-extended");

    // From here to eRefresh no result is checked: the calls must merely return. Indexes 7 and 5
    // lie beyond the two slots and test that out-of-range values are tolerated.
    eSetActiveIdx(0);
    eSetActiveIdx(7);
    eSetBlank(1);
    eSelectPhone(0, "42");
    eSelectPhone(5, "42");
    buttonEvent(0, 1, 1);
    eFocus(0, 0.5f, 0.5f, 1);
    eFocusDistance(0, 0, 0.25f);
    eSetVideoFormat(0, 1);
    eRefresh();

    // Without libusbmuxd / libplist DLLs the forwarders report failure.
    check(usbmuxdConnect(1, 4699) < 0, "usbmuxd_connect without libusbmuxd fails");
    check(plistNewDict() == nullptr, "plist_new_dict without libplist returns null");

    // Let the instances' threads run a little, as they would in a host.
    Sleep(1500);

    eUninitialize(1);
    eUninitialize(0);
    eUninitialize(0);  // already empty: nothing
    // Emptied slots are not handed out again: both were opened once, and EOpen keeps returning -1
    // although they are now free.
    check(eOpen() == -1, "EOpen after EUninitialize stays -1");
    check(eSetPasscode(phoneId, "a") == 0, "ESetPasscode after EUninitialize(0) returns 0");

    check(FreeLibrary(engine) != FALSE, "FreeLibrary(engine.dll)");

    // A host may load the library again: it starts from a fresh state.
    engine = LoadLibraryW(dllPath.c_str());
    check(engine != nullptr, "LoadLibraryW(engine.dll) again");
    if (engine) {
        // The pointers from the first load are stale, as the module may sit at another address.
        // Just these three are looked up again, so the other pointers must not be called from here
        // on.
        eInitialize = find<Initialize>(engine, "EInitialize");
        eOpen = find<Open>(engine, "EOpen");
        eUninitialize = find<Indexed>(engine, "EUninitialize");
        if (eInitialize && eOpen && eUninitialize) {
            // The counter still holds the calls from the first load, so the check below compares
            // against this starting value rather than with 1.
            const int before = statusCalls;
            // One slot this time and no SetCallback, so the status callback is the only one
            // registered with the fresh copy.
            eInitialize(1, onStatus);
            check(eOpen() == 0, "EOpen after reloading returns 0");
            check(statusCalls == before + 1, "the reloaded library reported the open");
            check(eOpen() == -1, "second EOpen of one instance returns -1");
            eUninitialize(0);
        }
        check(FreeLibrary(engine) != FALSE, "FreeLibrary(engine.dll) again");
    }

    std::printf("%s\n", failures ? "host checks FAILED" : "host checks passed");
    return failures ? 1 : 0;
}
