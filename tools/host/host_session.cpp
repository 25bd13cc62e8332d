#include "host_session.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

HostSession* session = nullptr;
std::mutex printMutex;

std::string hexOf(const uint8_t* id) {
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", id[i]);
        text += pair;
    }
    return text;
}

bool parseHexId(const std::string& hex, uint8_t (&id)[16]) {
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned value;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
        id[i] = uint8_t(value);
    }
    return true;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

extern "C" {
void onStatus(int32_t index, int32_t status) { HostSession::print(format("status %d %d", index, status)); }
void onNotice16(int32_t index, int32_t a, int32_t b) { HostSession::print(format("notice16 %d %d %d", index, a, b)); }
void onVideoSize(int32_t index, int32_t w, int32_t h) { HostSession::print(format("videosize %d %d %d", index, w, h)); }
void onPhoneList(int32_t index, int32_t position, const char* idText, const char* label, int32_t isCurrent) {
    HostSession::print(format("phone %d %d %s %d %s", index, position, idText, isCurrent, label));
}
void onNotice19(int32_t index, int32_t a, int32_t b, int32_t c, int32_t d) {
    HostSession::print(format("notice19 %d %d %d %d %d", index, a, b, c, d));
}
void onNotice20(int32_t index, float a, float b, float c, int32_t d) {
    HostSession::print(format("notice20 %d %g %g %g %d", index, a, b, c, d));
}
void onNotice21(int32_t index, float a, float b, float c, float d) {
    HostSession::print(format("notice21 %d %g %g %g %g", index, a, b, c, d));
}
void onNotice22(int32_t index, int32_t a, int32_t b, int32_t c, int32_t d) {
    HostSession::print(format("notice22 %d %d %d %d %d", index, a, b, c, d));
}
void onNotice25(int32_t index, int32_t a, float b) { HostSession::print(format("notice25 %d %d %g", index, a, b)); }
void onNotice24(int32_t index, const char* names, int32_t value) {
    HostSession::print(format("notice24 %d %d %s", index, value, names));
}
int32_t onFormatMenu(int32_t index, const char* menu) {
    const int32_t choice = session ? session->formatChoice.load() : 0;
    HostSession::print(format("menu %d %d %s", index, choice, menu));
    return choice;
}
uint64_t onPasscodeHash(int32_t index, const uint8_t* phoneId, const char* phoneName) {
    const std::string hex = hexOf(phoneId);
    const uint64_t hash = session ? session->passcodes.get(hex) : 0;
    HostSession::print(format("passcode-request %d %s %s %s", index, hex.c_str(), hash ? "known" : "unknown",
                              phoneName ? phoneName : ""));
    return hash;
}
}  // extern "C"

template <typename F>
bool resolve(void* handle, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out) error += std::string(" missing ") + name;
    return out != nullptr;
}

}  // namespace

void HostSession::print(const std::string& line) {
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

HostSession::HostSession(const std::string& libraryPath, const std::string& passcodeFile)
    : passcodes(passcodeFile) {
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    bool ok = resolve(handle_, "EInitialize", exports_.initialize, error_);
    ok &= resolve(handle_, "EOpen", exports_.open, error_);
    ok &= resolve(handle_, "EUninitialize", exports_.uninitialize, error_);
    ok &= resolve(handle_, "SetCallback", exports_.setCallback, error_);
    ok &= resolve(handle_, "SetIdleCallback", exports_.setIdleCallback, error_);
    ok &= resolve(handle_, "ButtonEvent", exports_.buttonEvent, error_);
    ok &= resolve(handle_, "EFocus", exports_.focus, error_);
    ok &= resolve(handle_, "EFocusDistance", exports_.focusDistance, error_);
    ok &= resolve(handle_, "ESetVideoFormat", exports_.setVideoFormat, error_);
    ok &= resolve(handle_, "ESetActiveIdx", exports_.setActiveIdx, error_);
    ok &= resolve(handle_, "ESetBlank", exports_.setBlank, error_);
    ok &= resolve(handle_, "ESelectPhone", exports_.selectPhone, error_);
    ok &= resolve(handle_, "ERefresh", exports_.refresh, error_);
    ok &= resolve(handle_, "ESetPasscode", exports_.setPasscode, error_);
    if (!ok) {
        dlclose(handle_);
        handle_ = nullptr;
        return;
    }
    session = this;
}

HostSession::~HostSession() {
    if (!handle_) return;
    for (uint32_t i = 0; i < 4; ++i) exports_.uninitialize(i);
    session = nullptr;
    dlclose(handle_);
}

void HostSession::registerCallbacks(uint32_t index) {
    exports_.setCallback(index, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21,
                         onNotice22, onNotice25, onNotice24, onFormatMenu);
    exports_.setIdleCallback(index, onPasscodeHash);
}

bool HostSession::execute(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    if (!(in >> command) || command[0] == '#') return true;
    if (command == "quit" || command == "exit") return false;

    if (command == "init") {
        int32_t count = 1;
        in >> count;
        exports_.initialize(count, onStatus);
        count_ = count;
        for (int32_t i = 0; i < count && i < 4; ++i) registerCallbacks(uint32_t(i));
        print(format("initialized %d", count));
    } else if (command == "open") {
        print(format("opened %d", exports_.open()));
    } else if (command == "uninit") {
        uint32_t index = 0;
        in >> index;
        exports_.uninitialize(index);
        print(format("uninitialized %u", index));
    } else if (command == "select") {
        uint32_t index = 0;
        std::string idText;
        in >> index >> idText;
        exports_.selectPhone(index, idText.c_str());
    } else if (command == "passcode") {
        // passcode <32 hex id> <passcode>: the hash is kept, never shown.
        std::string hex, passcode;
        in >> hex;
        std::getline(in >> std::ws, passcode);
        uint8_t id[16];
        if (!parseHexId(hex, id)) {
            print("error passcode needs a 32-character hex phone id");
            return true;
        }
        passcodes.put(hex, exports_.setPasscode(id, passcode.c_str()));
        print("passcode stored " + hex);
    } else if (command == "menu-choice") {
        int32_t choice = 0;
        in >> choice;
        formatChoice.store(choice);
    } else if (command == "format") {
        uint32_t index = 0;
        int32_t value = 0;
        in >> index >> value;
        exports_.setVideoFormat(index, value);
    } else if (command == "blank") {
        int value = 0;
        in >> value;
        exports_.setBlank(uint8_t(value != 0));
    } else if (command == "active") {
        uint32_t index = 0;
        in >> index;
        exports_.setActiveIdx(index);
    } else if (command == "focus") {
        uint32_t index = 0;
        float x = 0, y = 0;
        int flag = 0;
        in >> index >> x >> y >> flag;
        exports_.focus(index, x, y, uint8_t(flag));
    } else if (command == "distance") {
        uint32_t index = 0;
        int32_t mode = 0;
        float distance = 0;
        in >> index >> mode >> distance;
        exports_.focusDistance(index, mode, distance);
    } else if (command == "button") {
        uint32_t index = 0;
        int32_t code = 0, value = 0;
        in >> index >> code >> value;
        exports_.buttonEvent(index, code, value);
    } else if (command == "refresh") {
        exports_.refresh();
    } else if (!extraCommand(*this, command, in)) {
        print("error unknown command " + command);
    }
    return true;
}
