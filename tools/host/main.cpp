// lumox-host: a host application on the command line. It loads the engine
// library, registers every callback, prints what arrives (one line each) and
// takes commands on standard input (see README.md).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "host_session.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: lumox-host [--engine PATH] [--passcodes FILE]\n"
                 "commands on stdin: init N | open | uninit I | select I ID | passcode HEXID TEXT |\n"
                 "  menu-choice N | format I N | blank 0|1 | active I | focus I X Y FLAG |\n"
                 "  distance I MODE D | button I CODE VALUE | refresh | sleep MS | quit\n");
}
}  // namespace

int main(int argc, char** argv) {
    std::string engine = LUMOX_DEFAULT_ENGINE;
    if (const char* fromEnvironment = std::getenv("LUMOX_ENGINE")) engine = fromEnvironment;
    std::string passcodes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--engine") && i + 1 < argc) engine = argv[++i];
        else if (!std::strcmp(argv[i], "--passcodes") && i + 1 < argc) passcodes = argv[++i];
        else {
            usage();
            return 2;
        }
    }
    HostSession session(engine, passcodes);
    if (!session.loaded()) {
        std::fprintf(stderr, "lumox-host: cannot load %s:%s\n", engine.c_str(), session.error().c_str());
        return 1;
    }
    HostSession::print("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("sleep ", 0) == 0) {
            usleep(useconds_t(std::stoul(line.substr(6))) * 1000);
            continue;
        }
        if (!session.execute(line)) break;
    }
    HostSession::print("bye");
    return 0;
}
