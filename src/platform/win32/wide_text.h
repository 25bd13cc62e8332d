#pragma once

#include <string>

namespace lumox::platform {

// UTF-8 and UTF-16 text for the Windows W functions, up to the first NUL.
// Empty for null or empty text and for text the system cannot convert.
std::wstring toWide(const char* text);
std::string toUtf8(const wchar_t* text);

}  // namespace lumox::platform
