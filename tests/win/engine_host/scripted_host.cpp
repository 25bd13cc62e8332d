// lumox-winsession: a host for engine.dll driven by commands on stdin, for the
// end-to-end tests under Wine. Loads the DLL with LoadLibraryW, registers
// every callback and prints each callback as one line; commands run on the
// main thread (the host's thread).
//
//   lumox-winsession.exe [path\to\engine.dll]   (default: beside the exe)
//
// Commands: init N | open | uninit I | select I ID | format I N | refresh |
//   threads | failure | dnssd | unload | quit
// Lines: ready | status I S | size I W H | phone I POS ID LABEL CURRENT |
//   menu I TEXT | opened R | threads N | failure none|TEXT |
//   dnssd bonjour=0|1 dnsapi-browse=0|1 | unloaded OK | error TEXT
#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "engine.h"

namespace {

std::mutex outputMutex;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    std::lock_guard lock(outputMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ENGINE_CALL onStatus(int32_t index, int32_t status) { say("status %d %d", int(index), int(status)); }
void ENGINE_CALL onNotice16(int32_t, int32_t, int32_t) {}
void ENGINE_CALL onVideoSize(int32_t index, int32_t w, int32_t h) { say("size %d %d %d", int(index), int(w), int(h)); }
void ENGINE_CALL onPhoneList(int32_t index, int32_t position, const char* id, const char* label, int32_t current) {
    say("phone %d %d %s %s %d", int(index), int(position), id ? id : "", label ? label : "", int(current));
}
void ENGINE_CALL onNotice19(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void ENGINE_CALL onNotice20(int32_t, float, float, float, int32_t) {}
void ENGINE_CALL onNotice21(int32_t, float, float, float, float) {}
void ENGINE_CALL onNotice22(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void ENGINE_CALL onNotice25(int32_t, int32_t, float) {}
void ENGINE_CALL onNotice24(int32_t, const char*, int32_t) {}
int32_t ENGINE_CALL onFormatMenu(int32_t index, const char* menu) {
    say("menu %d %s", int(index), menu ? menu : "");
    return 0;
}
uint64_t ENGINE_CALL onPasscodeHash(int32_t index, const uint8_t*, const char*) {
    say("passcode-asked %d", int(index));
    return 0;
}

// Threads of this process now.
int threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

// The engine's stored failure record (HKEY_CURRENT_USER), as text.
std::string failureRecord() {
    wchar_t value[512] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Lumox\\webcam", L"erd", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "none";
    std::string text;
    for (const wchar_t* c = value; *c; ++c) text.push_back(*c < 0x80 ? char(*c) : '?');
    return text;
}

// Whether the DNS-SD interfaces the engine could use exist in this system.
void printDnssd() {
    HMODULE bonjour = LoadLibraryW(L"dnssd.dll");
    HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
    const bool browse = dnsapi && GetProcAddress(dnsapi, "DnsServiceBrowse");
    say("dnssd bonjour=%d dnsapi-browse=%d", bonjour ? 1 : 0, browse ? 1 : 0);
    if (bonjour) FreeLibrary(bonjour);
    if (dnsapi) FreeLibrary(dnsapi);
}

std::wstring defaultDllPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = text.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1)) + L"engine.dll";
}

struct Exports {
    decltype(&EInitialize) initialize = nullptr;
    decltype(&EOpen) open = nullptr;
    decltype(&EUninitialize) uninitialize = nullptr;
    decltype(&SetCallback) setCallback = nullptr;
    decltype(&SetIdleCallback) setIdleCallback = nullptr;
    decltype(&ESelectPhone) selectPhone = nullptr;
    decltype(&ESetVideoFormat) setVideoFormat = nullptr;
    decltype(&ERefresh) refresh = nullptr;
};

template <typename Fn>
bool find(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) say("error export %s missing", name);
    return out != nullptr;
}

bool resolve(HMODULE module, Exports& e) {
    bool ok = find(module, "EInitialize", e.initialize);
    ok &= find(module, "EOpen", e.open);
    ok &= find(module, "EUninitialize", e.uninitialize);
    ok &= find(module, "SetCallback", e.setCallback);
    ok &= find(module, "SetIdleCallback", e.setIdleCallback);
    ok &= find(module, "ESelectPhone", e.selectPhone);
    ok &= find(module, "ESetVideoFormat", e.setVideoFormat);
    ok &= find(module, "ERefresh", e.refresh);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring dllPath = argc > 1 ? argv[1] : defaultDllPath();
    HMODULE engine = LoadLibraryW(dllPath.c_str());
    if (!engine) {
        say("error LoadLibraryW %lu", GetLastError());
        return 1;
    }
    Exports e;
    if (!resolve(engine, e)) return 1;
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        long a = 0, b = 0;
        std::string text;
        if (command == "quit") break;
        if (command == "threads") {
            say("threads %d", threadCount());
            continue;
        }
        if (command == "failure") {
            say("failure %s", failureRecord().c_str());
            continue;
        }
        if (command == "dnssd") {
            printDnssd();
            continue;
        }
        if (!engine) {
            say("error unloaded %s", command.c_str());
            continue;
        }
        if (command == "init" && (words >> a) && a >= 1 && a <= 4) {
            e.initialize(int32_t(a), onStatus);
            for (uint32_t i = 0; i < uint32_t(a); ++i) {
                e.setCallback(i, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21, onNotice22,
                              onNotice25, onNotice24, onFormatMenu);
                e.setIdleCallback(i, onPasscodeHash);
            }
            say("ok init");
        } else if (command == "open") {
            say("opened %d", int(e.open()));
        } else if (command == "uninit" && (words >> a)) {
            e.uninitialize(uint32_t(a));
            say("ok uninit");
        } else if (command == "select" && (words >> a >> text)) {
            e.selectPhone(uint32_t(a), text.c_str());
            say("ok select");
        } else if (command == "format" && (words >> a >> b)) {
            e.setVideoFormat(uint32_t(a), int32_t(b));
            say("ok format");
        } else if (command == "refresh") {
            e.refresh();
            say("ok refresh");
        } else if (command == "unload") {
            const BOOL freed = FreeLibrary(engine);
            engine = nullptr;
            // The module must be gone from the process, not only released.
            say("unloaded %d", freed && !GetModuleHandleW(L"engine.dll") ? 1 : 0);
        } else {
            say("error bad-command %s", line.c_str());
        }
    }
    say("bye");
    return 0;
}
