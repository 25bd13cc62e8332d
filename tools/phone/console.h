#pragma once

// Standard output shared by every thread: whole lines, flushed one by one, so a
// script reading the tool's output sees each event as it happens.

#include <string>

namespace lumox::phone {

void printLine(const std::string& line);

}  // namespace lumox::phone
