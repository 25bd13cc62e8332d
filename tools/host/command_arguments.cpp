/*
 * Reads a command's words from a stream one after another and converts them under range checks.
 * Each reader first looks at the stored error, so after one failure the later calls return false
 * without touching the stream, and a caller can chain them with || and report once.
 */
#include "command_arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

// Keeps a reference to the stream, which has to outlive this object.
CommandArguments::CommandArguments(std::istream& words, std::string form) : words_(words), form_(std::move(form)) {}

bool CommandArguments::fail(const std::string& problem) {
    // Only the first problem is kept, with the command's form added, as in "missing W (usage:
    // preview-size W H)".
    if (error_.empty()) error_ = problem + " (usage: " + form_ + ")";
    return false;
}

bool CommandArguments::next(const char* name, std::string& out) {
    if (!error_.empty()) return false;
    if (!(words_ >> out)) return fail(std::string("missing ") + name);
    return true;
}

bool CommandArguments::integer(const char* name, std::int64_t low, std::int64_t high, std::int64_t& out) {
    std::string text;
    if (!next(name, text)) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    const std::string expected =
        std::string(name) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // Catches overflow, text without digits and trailing characters such as "12x".
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < low || value > high)
        return fail(expected + ", not '" + text + "'");
    out = value;
    return true;
}

bool CommandArguments::real(const char* name, double low, double high, float& out) {
    std::string text;
    if (!next(name, text)) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // NaN passes both range comparisons, since each is false for it, so it needs the isfinite
    // test.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
        char range[96];
        std::snprintf(range, sizeof range, " must be a number from %g to %g", low, high);
        return fail(std::string(name) + range + ", not '" + text + "'");
    }
    out = float(value);
    return true;
}

bool CommandArguments::word(const char* name, std::string& out) { return next(name, out); }

bool CommandArguments::rest(const char* name, std::string& out) {
    if (!error_.empty()) return false;
    // Skips the blanks before the text, while those inside it stay.
    std::getline(words_ >> std::ws, out);
    if (out.empty()) return fail(std::string("missing ") + name);
    return true;
}

bool CommandArguments::end() {
    if (!error_.empty()) return false;
    std::string extra;
    if (words_ >> extra) return fail("unexpected '" + extra + "'");
    return true;
}
