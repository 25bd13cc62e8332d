#include "host_session.h"

#include <dlfcn.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <type_traits>
#include <vector>

#include "code_meanings.h"
#include "command_arguments.h"
#include "failure_record_file.h"
#include "phone_list_lines.h"
#include "usage.h"

namespace {

// Set as the last step of a successful constructor and cleared in the destructor, so one
// HostSession at a time can answer callbacks. The callbacks that read it fall back to 0 when it is
// null.
HostSession* session = nullptr;
// Guards stdout for print and for the help text. It is not recursive, so print must not be called
// while it is held.
std::mutex printMutex;
PhoneListLines phoneLines;
// Set on the host's thread while EOpen runs: the status reported then is the
// open's result, not a phone state.
thread_local bool openingNow = false;

// One hour. The limit also keeps the microsecond product in sleep within 32 unsigned bits:
// 3,600,000 * 1000 = 3,600,000,000, below 4,294,967,295.
constexpr std::int64_t kMaxSleepMs = 3'600'000;
constexpr int kMaxInstances = 4;

// Reads exactly 16 bytes from id. The zero padding keeps two digits per byte, so 0x0a becomes "0a"
// and the result is 32 characters long, the id length the passcode file is loaded with.
std::string hexOf(const uint8_t* id) {
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", id[i]);
        text += pair;
    }
    return text;
}

// The length check comes first because the loop reads at offsets 0, 2, up to 30. Text starting
// "0a1f" gives id[0] = 10 and id[1] = 31. On failure id may already be partly filled, so callers
// must not use it.
bool parseHexId(const std::string& hex, uint8_t (&id)[16]) {
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned value;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
        id[i] = uint8_t(value);
    }
    return true;
}

// The attribute lets the compiler check the arguments against the format string. Text beyond 2047
// characters is cut, since vsnprintf keeps the last byte of the buffer for the terminator.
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
// Handed over through EInitialize, unlike the other callbacks. The same number has two readings,
// chosen by openingNow on the thread that makes the call.
void onStatus(int32_t index, int32_t status) {
    const std::string meaning = openingNow ? openResultMeaning(status) : phoneStateMeaning(status);
    HostSession::print(format("status %d %d %s", index, status, meaning.c_str()));
}
void onNotice16(int32_t index, int32_t a, int32_t b) {
    HostSession::print(format("notice16 %d %d %d", index, a, b));
}
void onVideoSize(int32_t index, int32_t w, int32_t h) {
    HostSession::print(format("videosize %d %d %d", index, w, h));
}
// Null texts become empty strings before they are compared or printed. The label goes last on the
// line so that spaces in it cannot shift the other fields.
void onPhoneList(int32_t index, int32_t position, const char* idText, const char* label, int32_t isCurrent) {
    const std::string id = idText ? idText : "";
    const std::string name = label ? label : "";
    if (phoneLines.changed(index, position, id, name, isCurrent))
        HostSession::print(format("phone %d %d %s %d %s", index, position, id.c_str(), isCurrent, name.c_str()));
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
// The return value is the answer to the menu. It is read once into choice, so the printed number
// and the returned one agree even if menu-choice stores a new value meanwhile.
int32_t onFormatMenu(int32_t index, const char* menu) {
    const int32_t choice = session ? session->formatChoice.load() : 0;
    HostSession::print(format("menu %d %d %s", index, choice, menu));
    return choice;
}
// A hash of 0 stands for "none stored", which is also what get returns for an id it does not hold.
// The line says only known or unknown, so the hash itself stays out of the output.
uint64_t onPasscodeHash(int32_t index, const uint8_t* phoneId, const char* phoneName) {
    const std::string hex = hexOf(phoneId);
    const uint64_t hash = session ? session->passcodes.get(hex) : 0;
    HostSession::print(format("passcode-request %d %s %s %s", index, hex.c_str(), hash ? "known" : "unknown",
                              phoneName ? phoneName : ""));
    return hash;
}
}  // extern "C"

}  // namespace

// Text, newline and flush happen under one lock, so lines from different threads cannot mix, and a
// reader on a pipe gets each line at once instead of when the buffer fills.
void HostSession::print(const std::string& line) {
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

HostSession::HostSession(const std::string& libraryPath, const std::string& passcodeFile) : passcodes(passcodeFile) {
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    const bool ok = resolveEngineSymbols(exports_, [this](const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(handle_, name));
        if (!out) error_ += std::string(" missing ") + name;
        return out != nullptr;
    });
    if (!ok) {
        dlclose(handle_);
        handle_ = nullptr;
        return;
    }
    session = this;
}

// Instances are shut down first, while session is still set for callbacks made during the
// shutdown. dlclose comes last because exports_ points into the library. The loop covers all four
// possible indexes, whatever count init was given.
HostSession::~HostSession() {
    if (!handle_) return;
    for (uint32_t i = 0; i < 4; ++i) exports_.uninitialize(i);
    session = nullptr;
    dlclose(handle_);
}

// Arguments are matched by position, so their order must follow the SetCallback declaration.
// onPasscodeHash goes through its own export.
void HostSession::registerCallbacks(uint32_t index) {
    exports_.setCallback(index, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21, onNotice22,
                         onNotice25, onNotice24, onFormatMenu);
    exports_.setIdleCallback(index, onPasscodeHash);
}

// Blank lines and lines whose first word starts with '#' succeed without doing anything, so a
// script can hold comments. A failed command still returns true: only quit and exit end the
// caller's loop.
bool HostSession::execute(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    if (!(in >> command) || command[0] == '#') return true;
    if (command == "quit" || command == "exit") return false;
    if (command == "help") {
        // Takes the lock directly because the usage text is written as it stands, without the
        // newline print would add.
        std::lock_guard lock(printMutex);
        std::fputs(hostUsage(), stdout);
        std::fflush(stdout);
        return true;
    }
    if (!runCommand(command, in)) print("error " + command + ": " + lastError_);
    return true;
}

bool HostSession::runCommand(const std::string& command, std::istream& in) {
    // Must start empty: after extraCommand accepts a command, a non-empty lastError_ is the only
    // sign that it failed.
    lastError_.clear();
    // Copies the parser's message and returns false, so a branch can reject its input in one
    // statement. The checks are chained with ||, so the first problem is the one reported and the
    // export is not called.
    auto failed = [this](const CommandArguments& arguments) {
        lastError_ = arguments.error();
        return false;
    };
    constexpr std::int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX, kUint32Max = UINT32_MAX;
    // Just below the largest float, about 3.4028e38, so a number within the bounds still fits when
    // narrowed from double.
    constexpr double kFloatMax = 3.4e38;

    if (command == "sleep") {
        CommandArguments arguments(in, "sleep MS");
        std::int64_t milliseconds = 0;
        if (!arguments.integer("MS", 0, kMaxSleepMs, milliseconds) || !arguments.end()) return failed(arguments);
        usleep(useconds_t(milliseconds) * 1000);
    } else if (command == "init") {
        CommandArguments arguments(in, "init N");
        int32_t count = 0;
        if (!arguments.integer("N", 1, kMaxInstances, count) || !arguments.end()) return failed(arguments);
        // Initialization comes before registration, and indexes 0 to count - 1 get their
        // callbacks: init 2 registers 0 and 1.
        exports_.initialize(count, onStatus);
        count_ = count;
        for (int32_t i = 0; i < count; ++i) registerCallbacks(uint32_t(i));
        print(format("initialized %d", count));
    } else if (command == "open") {
        CommandArguments arguments(in, "open");
        if (!arguments.end()) return failed(arguments);
        // Raised only around this call. The flag is per thread, so a status another thread reports
        // meanwhile is still read as a phone state.
        openingNow = true;
        const int32_t opened = exports_.open();
        openingNow = false;
        print(format("opened %d%s", opened, opened < 0 ? " (no instance left to open)" : ""));
    } else if (command == "uninit") {
        CommandArguments arguments(in, "uninit I");
        uint32_t index = 0;
        if (!arguments.index(index) || !arguments.end()) return failed(arguments);
        exports_.uninitialize(index);
        print(format("uninitialized %u", index));
    } else if (command == "select") {
        CommandArguments arguments(in, "select I ID");
        uint32_t index = 0;
        std::string idText;
        if (!arguments.index(index) || !arguments.word("ID", idText) || !arguments.end()) return failed(arguments);
        exports_.selectPhone(index, idText.c_str());
    } else if (command == "passcode") {
        // passcode <32 hex id> <passcode>: the hash is kept, never shown.
        CommandArguments arguments(in, "passcode HEXID TEXT");
        std::string hex, passcode;
        if (!arguments.word("HEXID", hex) || !arguments.rest("TEXT", passcode)) return failed(arguments);
        uint8_t id[16];
        // Checked before setPasscode because that call takes the 16 raw bytes, while the store is
        // keyed by the hex text.
        if (!parseHexId(hex, id)) {
            lastError_ = "HEXID must be 32 hex digits, not '" + hex + "' (usage: passcode HEXID TEXT)";
            return false;
        }
        std::string error;
        // put records the hash in memory before it writes the file, so after a failure the
        // passcode still works until the program ends.
        if (!passcodes.put(hex, exports_.setPasscode(id, passcode.c_str()), error)) {
            lastError_ = "not saved, kept for this session only: " + error;
            return false;
        }
        print("passcode stored " + hex + (passcodes.path().empty() ? " (in memory)" : ""));
    } else if (command == "menu-choice") {
        CommandArguments arguments(in, "menu-choice N");
        int32_t choice = 0;
        if (!arguments.integer("N", 0, kInt32Max, choice) || !arguments.end()) return failed(arguments);
        formatChoice.store(choice);
    } else if (command == "format") {
        CommandArguments arguments(in, "format I N");
        uint32_t index = 0;
        int32_t value = 0;
        if (!arguments.index(index) || !arguments.integer("N", kInt32Min, kInt32Max, value) || !arguments.end())
            return failed(arguments);
        exports_.setVideoFormat(index, value);
    } else if (command == "blank") {
        CommandArguments arguments(in, "blank 0|1");
        int value = 0;
        if (!arguments.integer("the value", 0, 1, value) || !arguments.end()) return failed(arguments);
        exports_.setBlank(uint8_t(value));
    } else if (command == "active") {
        CommandArguments arguments(in, "active I");
        uint32_t index = 0;
        if (!arguments.integer("I", 0, kUint32Max, index) || !arguments.end()) return failed(arguments);
        exports_.setActiveIdx(index);
    } else if (command == "focus") {
        CommandArguments arguments(in, "focus I X Y FLAG");
        uint32_t index = 0;
        float x = 0, y = 0;
        int flag = 0;
        if (!arguments.index(index) || !arguments.real("X", -kFloatMax, kFloatMax, x) ||
            !arguments.real("Y", -kFloatMax, kFloatMax, y) || !arguments.integer("FLAG", 0, UINT8_MAX, flag) ||
            !arguments.end())
            return failed(arguments);
        exports_.focus(index, x, y, uint8_t(flag));
    } else if (command == "distance") {
        CommandArguments arguments(in, "distance I MODE D");
        uint32_t index = 0;
        int32_t mode = 0;
        float distance = 0;
        if (!arguments.index(index) || !arguments.integer("MODE", kInt32Min, kInt32Max, mode) ||
            !arguments.real("D", -kFloatMax, kFloatMax, distance) || !arguments.end())
            return failed(arguments);
        exports_.focusDistance(index, mode, distance);
    } else if (command == "button") {
        CommandArguments arguments(in, "button I CODE VALUE");
        uint32_t index = 0;
        int32_t code = 0, value = 0;
        if (!arguments.index(index) || !arguments.integer("CODE", kInt32Min, kInt32Max, code) ||
            !arguments.integer("VALUE", kInt32Min, kInt32Max, value) || !arguments.end())
            return failed(arguments);
        exports_.buttonEvent(index, code, value);
    } else if (command == "refresh") {
        CommandArguments arguments(in, "refresh");
        if (!arguments.end()) return failed(arguments);
        exports_.refresh();
    } else if (command == "record") {
        CommandArguments arguments(in, "record");
        if (!arguments.end()) return failed(arguments);
        printFailureRecord();
    } else if (!extraCommand(*this, command, in, lastError_)) {
        // extraCommand returned false, which means no handler knew the name. This replaces
        // whatever it left in lastError_.
        lastError_ = "unknown command (help lists them)";
        return false;
    } else if (!lastError_.empty()) {
        // The command was known but failed, and lastError_ already holds its reason.
        return false;
    }
    return true;
}

// Keeps three outcomes apart: a read failure, a successful read with nothing recorded, and a
// record printed with its meaning after it.
void HostSession::printFailureRecord() {
    std::string record, error;
    if (!readFailureRecord(record, error))
        print("record unreadable: " + error);
    else if (record.empty())
        print("record none");
    else
        print("record " + record + " " + failureRecordMeaning(record));
}
