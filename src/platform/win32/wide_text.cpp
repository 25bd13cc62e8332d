/*
 * Converts text between UTF-8 and UTF-16 by asking the system twice, once to measure and once to
 * fill.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace lumox::platform {

std::wstring toWide(const char* text) {
    if (!text || !*text) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    // The size counts the NUL: for "abc" it is 4, the string holds 3 and the NUL lands on its own
    // terminator.
    std::wstring out(std::size_t(size - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    return out;
}

std::string toUtf8(const wchar_t* text) {
    if (!text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(std::size_t(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace lumox::platform
