#pragma once

#include <string>

// The engine library lumox-host loads when neither --engine nor LUMOX_ENGINE
// names one: the installed library beside an installed lumox-host
// (BINDIR/../LIBDIR/libengine.so.N, found from the program's own path), else
// the library of the build tree it was built in.
std::string defaultEnginePath();
