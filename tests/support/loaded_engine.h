#pragma once

#include "engine_symbols.h"

namespace lumox::test {

// Every export of include/engine.h, looked up in the engine library loaded
// with dlopen as a host loads it. The library's state is process-wide, so a
// test that drives it runs in a child process of its own.
using LoadedEngine = EngineSymbols;

// Loads `library` and binds every export; ends the process with exit code 2
// and a message on standard error when the library or an export is missing.
LoadedEngine loadEngine(const char* library = LUMOX_ENGINE_LIBRARY);

// The open descriptors of the process.
int openDescriptorCount();

}  // namespace lumox::test
