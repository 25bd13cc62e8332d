// adb.exe stand-in for the Wine end-to-end tests, found by the engine on the
// search path (WINEPATH). Configuration lives in the directory named by
// LUMOX_FAKE_ADB_DIR:
//   devices.txt   printed as it stands for `adb devices`
//   stall         if present, `adb devices` prints the list, writes the file
//                 stall.started and then never ends, keeping its output open
// Every command line is appended to commands.log, arguments joined by single
// spaces. The stand-in's device is a lumox-phone that listens on the local
// ports the engine forwards (4600 and 4699 for the first device), so
// `forward` only records the request; `kill-server` and the rest do nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string configPath(const char* name) {
    const char* directory = std::getenv("LUMOX_FAKE_ADB_DIR");
    return std::string(directory ? directory : ".") + "\\" + name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string line = "adb";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (std::FILE* log = std::fopen(configPath("commands.log").c_str(), "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
    if (argc == 2 && std::string(argv[1]) == "devices") {
        std::FILE* devices = std::fopen(configPath("devices.txt").c_str(), "r");
        if (!devices) {
            std::printf("List of devices attached\n\n");
            return 0;
        }
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, devices)) > 0) std::fwrite(buffer, 1, got, stdout);
        std::fclose(devices);
        if (std::FILE* stall = std::fopen(configPath("stall").c_str(), "r")) {
            std::fclose(stall);
            std::fflush(stdout);
            if (std::FILE* started = std::fopen(configPath("stall.started").c_str(), "w")) std::fclose(started);
            Sleep(INFINITE);
        }
    }
    std::fflush(stdout);
    return 0;
}
