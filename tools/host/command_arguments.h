#pragma once

#include <cstdint>
#include <istream>
#include <string>

// Reads the words of one command line after the command itself, each checked
// against its expected form and range. The first bad or missing word stops
// the reading; error() then names it, what was expected and the command's
// form ("format I N").
class CommandArguments {
public:
    CommandArguments(std::istream& words, std::string form);

    // A whole number from low to high.
    bool integer(const char* name, std::int64_t low, std::int64_t high, std::int64_t& out);
    template <typename T>
    bool integer(const char* name, std::int64_t low, std::int64_t high, T& out) {
        std::int64_t value = 0;
        if (!integer(name, low, high, value)) return false;
        out = T(value);
        return true;
    }
    // An instance index, 0 to 3.
    bool index(std::uint32_t& out) { return integer("I", 0, kLastIndex, out); }
    // A finite number from low to high.
    bool real(const char* name, double low, double high, float& out);
    // One word, whatever it holds.
    bool word(const char* name, std::string& out);
    // The rest of the line, not empty.
    bool rest(const char* name, std::string& out);
    // True when nothing is left; extra words are an error.
    bool end();

    const std::string& error() const { return error_; }

    static constexpr std::int64_t kLastIndex = 3;

private:
    bool next(const char* name, std::string& out);
    bool fail(const std::string& problem);

    std::istream& words_;
    std::string form_;
    std::string error_;
};
