// VcamProcess on Windows: lumox-vcam.exe (beside the test executable) as a
// child with pipes for stdin and stdout, serving the relay driver's pipe. The
// engine reaches it as it reaches a real driver: SetupAPI, CreateFileW,
// DeviceIoControl through the relay, and the named section, mutex and event.
#include "vcam_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lumox::test {
namespace {

// How long lumox-vcam.exe has to end after "quit" before it is terminated.
constexpr DWORD kQuitWaitMs = 5000;
constexpr int kReadyWaitMs = 30000;  // the first start in a fresh prefix is slow

// Nulls the caller's handle after closing it, so a repeated call does nothing; stop() relies on
// this when it closes stdin_ a second time.
void closeHandle(void*& handle) {
    if (handle) CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

// The directory of this executable (lumox-vcam.exe is built beside it).
std::wstring ownDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A return value equal to the buffer size means the path was cut short, so the buffer
        // doubles (260, 520, ...) until the length returned is smaller.
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (got == 0) return L".";
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument still needs quotes, or it would vanish from the command line and shift the
    // ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so a run is held back until the next
        // character is known. For a\"b the run of 1 becomes 2 * 1 + 1 = 3 backslashes, then the
        // quote; before any other character the run is copied unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // A trailing run is doubled, or its last backslash would escape the closing quote: "C:\my
    // dir\" has to end in two backslashes.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::uint32_t big32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

PrivateDeviceDir::PrivateDeviceDir() {
    std::error_code error;
    static int counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    root_ = (base /
             (std::string("lumox-vcam-") + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter)))
                .generic_string();
    // Process ids are reused, so a directory of this name may remain from an earlier run; it is
    // emptied before use.
    std::filesystem::remove_all(root_, error);
    std::filesystem::create_directories(root_, error);
    // Only the name is set here; the directory itself is not created.
    devices_ = root_ + "/devices";
}

PrivateDeviceDir::~PrivateDeviceDir() {
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

VcamProcess::VcamProcess(const std::vector<std::string>& arguments) : arguments_(arguments) { spawn(); }

VcamProcess::~VcamProcess() { stop(); }

// Returns with ready_ false when a pipe or the process cannot be made, or when no "ready " line
// comes in time.
void VcamProcess::spawn() {
    ready_ = false;
    // Both ends of each pipe start out inheritable and ours are then excluded. A child holding a
    // copy of ourIn would keep its own stdin open, and closing stdin_ would no longer give it end
    // of file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, ourIn = nullptr, ourOut = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &ourIn, &inherit, 0)) return;
    if (!CreatePipe(&ourOut, &childOut, &inherit, 0)) {
        CloseHandle(childIn);
        CloseHandle(ourIn);
        return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);

    const std::wstring program = ownDirectory() + L"\\lumox-vcam.exe";
    // CreateProcessW may write into the command line, so it is built in a modifiable string. The
    // program comes first because the child takes that word as its argv[0].
    std::wstring commandLine = quoted(program);
    for (const std::string& argument : arguments_) commandLine += L" " + quoted(widen(argument));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    // Our copies of the child's ends must go: while childOut stayed open here, readLoop() would
    // see no end of output after the child exits, and stop() would hang in join().
    CloseHandle(childIn);
    CloseHandle(childOut);
    stdin_ = ourIn;
    stdout_ = ourOut;
    if (!started) {
        ADD_FAILURE() << "cannot start lumox-vcam.exe: error " << GetLastError();
        closeHandle(stdin_);
        closeHandle(stdout_);
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = pid_t(info.dwProcessId);
    // The reader starts before the wait, because the child's "ready " line arrives only through
    // readLoop().
    reader_ = std::thread([this] { readLoop(); });
    ready_ = !waitFor("ready ", kReadyWaitMs).empty();
}

// The order matters: end the process, join the reader, close stdout_, then check violations, so
// that the check sees everything the child wrote. A second call finds null handles and no thread
// to join.
void VcamProcess::stop() {
    if (process_) {
        command("quit");
        closeHandle(stdin_);
        if (WaitForSingleObject(static_cast<HANDLE>(process_), kQuitWaitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "lumox-vcam.exe did not end after quit";
            TerminateProcess(static_cast<HANDLE>(process_), 1);
            // TerminateProcess only requests the end, so this waits until the process is really
            // gone.
            WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
        }
    }
    closeHandle(process_);
    pid_ = -1;
    closeHandle(stdin_);
    // With the process gone its end of the pipe is closed, so ReadFile fails and the loop ends.
    // stdout_ stays open until then because the reader is still using it.
    if (reader_.joinable()) reader_.join();
    closeHandle(stdout_);
    checkViolations(checkedUpTo_);
}

void VcamProcess::readLoop() {
    // Kept across reads, since one ReadFile may stop in the middle of a line.
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(stdout_), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        pending.append(buffer, got);
        collect(pending);
    }
    markEnded();
}

void VcamProcess::command(const std::string& line) {
    if (!stdin_) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(stdin_), text.data(), DWORD(text.size()), &written, nullptr);
}

// lumox-vcam.exe writes 8-bit RGB, filter 0 on every row, in a zlib stream of
// stored deflate blocks (no compression): that is all this reads.
bool readPng(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgb) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return false;
    std::vector<unsigned char> zlib;
    std::uint32_t w = 0, h = 0;
    for (std::size_t at = 8; at + 12 <= data.size();) {
        const std::uint32_t length = big32(&data[at]);
        // Each chunk has 12 bytes around its body: length, type and checksum, 4 each. Subtracting
        // on the right cannot wrap, as the loop condition guarantees at + 12 <= data.size().
        if (length > data.size() - at - 12) return false;
        const unsigned char* type = &data[at + 4];
        const unsigned char* body = &data[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length < 13 || body[8] != 8 || body[9] != 2) return false;  // 8-bit RGB only
            w = big32(body);
            h = big32(body + 4);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The zlib stream may be split over several IDAT chunks, so their bodies are joined
            // before parsing.
            zlib.insert(zlib.end(), body, body + length);
        }
        at += 12 + std::size_t(length);
    }
    // The size limit keeps the raw picture at no more than (16384 * 3 + 1) * 16384 = 805,322,752
    // bytes, which bounds the reserve below.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || zlib.size() < 2) return false;
    const std::size_t rowBytes = std::size_t(w) * 3;
    std::vector<unsigned char> raw;
    raw.reserve((rowBytes + 1) * h);
    // Starts after the 2-byte zlib header. A stored block is 1 header byte, a 2-byte little-endian
    // length, the length's complement (not compared here) and the data; bit 0 of the header marks
    // the last block.
    for (std::size_t at = 2;;) {
        if (at + 5 > zlib.size()) return false;
        const unsigned char header = zlib[at];
        if ((header & 0x06) != 0) return false;  // compressed: not lumox-vcam.exe's
        const std::size_t size = std::size_t(zlib[at + 1]) | std::size_t(zlib[at + 2]) << 8;
        if (at + 5 + size > zlib.size()) return false;
        raw.insert(raw.end(), zlib.begin() + std::ptrdiff_t(at + 5), zlib.begin() + std::ptrdiff_t(at + 5 + size));
        at += 5 + size;
        if (header & 1) break;
    }
    // Each row carries one filter byte before its pixels: a 2 by 2 picture needs (6 + 1) * 2 = 14
    // bytes.
    if (raw.size() != (rowBytes + 1) * h) return false;
    rgb.resize(rowBytes * h);
    for (std::size_t row = 0; row < h; ++row) {
        // width and height are still untouched on this return, but rgb has already been resized.
        if (raw[row * (rowBytes + 1)] != 0) return false;  // only filter 0
        std::memcpy(&rgb[row * rowBytes], &raw[row * (rowBytes + 1) + 1], rowBytes);
    }
    width = int(w);
    height = int(h);
    return true;
}

}  // namespace lumox::test
