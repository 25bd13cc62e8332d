#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumox::test {

// What a client program run for the PipeWire tests ended with.
constexpr int kClientFailed = -1;    // could not start, or a signal ended it
constexpr int kClientTimedOut = -2;  // still running at the deadline: killed

// Why the tests with a private daemon cannot run here (a program missing, or
// lumox-vcam built without PipeWire); empty when they can.
std::string pipeWireSkipReason();
// The same, when the test also needs each program of `programs` (with the
// Debian package that has it).
struct NeededProgram {
    const char* program;
    const char* package;
};
std::string pipeWireSkipReason(const std::vector<NeededProgram>& programs);

// Runs `argv` (looked up in PATH) with its output and errors in `log`, and
// waits for it at most `timeout`; its exit code, or one of the codes above.
int runClient(const std::vector<std::string>& argv, const std::string& log, std::chrono::milliseconds timeout);

// Records `target` (a node name) with pw-record as 16-bit mono at 48 kHz into
// the WAV file `path` for `duration`, then ends it with SIGINT (which makes
// it finish the file). `elapsed` is how long it ran; false when it could not
// be started or did not end.
bool recordSound(const std::string& target, const std::string& path, const std::string& log,
                 std::chrono::milliseconds duration, std::chrono::duration<double>& elapsed);

// The samples of a 16-bit mono WAV file (its data chunk, as far as the file
// goes when the header's length is unset); false when it is not one.
bool readMonoWav(const std::string& path, std::vector<std::int16_t>& samples, std::uint32_t& rate);

}  // namespace lumox::test
