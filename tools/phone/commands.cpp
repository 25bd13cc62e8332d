/*
 * Turns one line of text into a Command. The line is split at white space and the first token
 * picks the branch: info, close and quit set a kind for the caller to act on, and the other verbs
 * fill in the message bytes at once. Numeric arguments go through parseWord, raw bytes through
 * parseHexBytes. A rejected line gives nullopt with the reason in error, and no state is kept
 * between calls.
 */
#include "commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace lumox::phone {

namespace {

constexpr std::size_t kMaxWords = 64;
constexpr std::size_t kMaxNames = 64;
constexpr std::size_t kMaxRawBytes = 1 << 16;

// An integer (decimal or 0x hex, signed or unsigned 32-bit) or, when the text
// has a '.', an 'e' or is "nan"/"inf", a float sent as its bit pattern.
bool parseWord(const std::string& text, std::uint32_t& out) {
    // Without this check an empty string would pass as 0, because strtoll stops at once on the
    // terminating NUL.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Hex has to be recognised first, since its digits may include 'e': 0x1e is the integer 30,
    // not a float.
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 || text.rfind("-0x", 0) == 0;
    if (!hex && text.find_first_of(".eEnNiI") != std::string::npos) {
        float f = std::strtof(text.c_str(), &end);
        if (errno != 0 || *end != '\0') return false;
        out = floatBits(f);
        return true;
    }
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The range joins int32 and uint32, so -1 and 4294967295 both give 0xFFFFFFFF, while
    // 4294967296 is refused. Base 0 above also reads a leading 0 as octal: 010 is 8.
    if (errno != 0 || *end != '\0' || v < -2147483648ll || v > 4294967295ll) return false;
    out = std::uint32_t(v);
    return true;
}

// Two digits make one byte, so "05ff" appends 0x05 and 0xFF. On failure out may already hold the
// earlier bytes; parseCommand then drops the whole Command.
bool parseHexBytes(const std::string& text, Bytes& out) {
    if (text.size() % 2 != 0 || text.size() / 2 > kMaxRawBytes) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        unsigned long v = std::strtoul(pair, &end, 16);
        if (*end != '\0') return false;
        out.push_back(std::uint8_t(v));
    }
    return true;
}

}  // namespace

std::optional<Command> parseCommand(const std::string& line, bool hevc, const std::vector<VideoFormat>& formats,
                                    std::string& error) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    if (tokens.empty()) {
        error = "empty command";
        return std::nullopt;
    }
    const std::string& verb = tokens[0];
    Command c;
    if (verb == "stop") {
        c.message = headerOnly(msg::kStreamStop);
    } else if (verb == "ping") {
        c.message = headerOnly(msg::kPing);
    } else if (verb == "active") {
        c.message = headerOnly(msg::kStreamActive);
    } else if (verb == "hello") {
        c.message = hello(hevc, formats);
    } else if (verb == "notice") {
        std::uint32_t t;
        // The size test comes first, so that tokens[1] exists and size() - 2 cannot wrap around.
        // No words at all is accepted and gives a message with an empty payload.
        if (tokens.size() < 2 || !parseWord(tokens[1], t) || t > 255 || tokens.size() - 2 > kMaxWords) {
            error = "notice TYPE WORD...";
            return std::nullopt;
        }
        std::vector<std::uint32_t> values;
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            std::uint32_t v;
            if (!parseWord(tokens[i], v)) {
                error = "bad word " + tokens[i];
                return std::nullopt;
            }
            values.push_back(v);
        }
        c.message = words(std::uint8_t(t), values);
    } else if (verb == "names") {
        std::uint32_t value;
        if (tokens.size() < 2 || !parseWord(tokens[1], value) || tokens.size() - 2 > kMaxNames) {
            error = "names VALUE NAME...";
            return std::nullopt;
        }
        c.message = nameList(value, std::vector<std::string>(tokens.begin() + 2, tokens.end()));
    } else if (verb == "info") {
        c.kind = Command::Kind::kRename;
        // The name is cut from the line itself, not from the tokens, to keep its inner spaces:
        // "info My  Cam" gives "My  Cam". Only white space can precede the verb, so the first
        // match is the verb.
        std::size_t at = line.find("info");
        std::string rest = line.substr(at + 4);
        std::size_t first = rest.find_first_not_of(' ');
        c.name = first == std::string::npos ? std::string() : rest.substr(first);
    } else if (verb == "raw") {
        if (tokens.size() != 2 || !parseHexBytes(tokens[1], c.message) || c.message.empty()) {
            error = "raw HEXBYTES";
            return std::nullopt;
        }
    } else if (verb == "close") {
        c.kind = Command::Kind::kClose;
    } else if (verb == "quit") {
        c.kind = Command::Kind::kQuit;
    } else {
        error = "unknown command " + verb;
        return std::nullopt;
    }
    return c;
}

}  // namespace lumox::phone
