// The fields of lumox-vcam's lines, on both targets.
#include <cstdlib>
#include <string>

#include "vcam_process.h"

namespace lumox::test {

std::string field(const std::string& line, const std::string& key) {
    const std::string tag = key + "=";
    std::size_t at = line.find(" " + tag);
    if (at == std::string::npos) {
        if (line.compare(0, tag.size(), tag) != 0) return {};
        at = 0;
    } else {
        at += 1;
    }
    at += tag.size();
    return line.substr(at, line.find(' ', at) - at);
}

long long numberField(const std::string& line, const std::string& key) {
    const std::string text = field(line, key);
    return text.empty() ? -999999 : std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace lumox::test
