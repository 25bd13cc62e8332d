#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// libFuzzer writes every new input into the first corpus directory it is
// given. The seeds in the repository (tests/fuzz/corpus/) must stay as they
// are, so a run that names one of them first is refused; name a work
// directory first and the seeds after it (as ./lumox test does).
inline void refuseSourceCorpusAsOutput(int* argc, char*** argv) {
    if (!argc || !argv) return;
    for (int i = 1; i < *argc; ++i) {
        const char* argument = (*argv)[i];
        if (argument[0] == '-') continue;
        struct stat st {};
        if (::stat(argument, &st) != 0 || !S_ISDIR(st.st_mode)) return;  // inputs to run, not a corpus
        if (std::strstr(argument, "tests/fuzz/corpus")) {
            std::fprintf(stderr,
                         "%s: '%s' would receive new inputs; name a work directory first, e.g.\n"
                         "  %s build/fuzz/work/corpus %s\n",
                         (*argv)[0], argument, (*argv)[0], argument);
            std::exit(2);
        }
        return;  // only the first directory is written to
    }
}
