// lumox-host: a host application on the command line. It loads the engine
// library, registers every callback, prints what arrives (one line each) and
// takes commands on standard input (see README.md and --help).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "default_engine.h"
#include "host_session.h"
#include "stop_signals.h"
#include "usage.h"

namespace {

constexpr int kUsageError = 2;

int usageError(const std::string& problem) {
    std::fprintf(stderr, "lumox-host: %s (see lumox-host --help)\n", problem.c_str());
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    std::string engine = defaultEnginePath();
    if (const char* fromEnvironment = std::getenv("LUMOX_ENGINE")) engine = fromEnvironment;
    std::string passcodes;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(hostUsage(), stdout);
            return 0;
        }
        if (arg == "--engine" || arg == "--passcodes") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usageError(arg + " needs a value");
            (arg == "--engine" ? engine : passcodes) = argv[++i];
        } else if (arg == "--stay") {
            stay = true;
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (stay && !blockStopSignals()) {
        std::fprintf(stderr, "lumox-host: cannot block SIGTERM and SIGINT for --stay\n");
        return 1;
    }
    HostSession session(engine, passcodes);
    std::string why;
    if (!session.passcodes.usable(why)) return usageError("--passcodes: " + why);
    if (!session.loaded()) {
        std::fprintf(stderr, "lumox-host: cannot load %s:%s\n", engine.c_str(), session.error().c_str());
        return 1;
    }
    HostSession::print("ready");
    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line)) quit = !session.execute(line);
    if (stay && !quit) {
        HostSession::print("staying");
        waitForStopSignal();
    }
    HostSession::print("bye");
    return 0;
}
