#pragma once

#include "engine.h"

namespace lumox::test {

// Every export of include/engine.h, looked up in the engine library loaded
// with dlopen as a host loads it. The library's state is process-wide, so a
// test that drives it runs in a child process of its own.
struct LoadedEngine {
    decltype(&EInitialize) initialize = nullptr;
    decltype(&EOpen) open = nullptr;
    decltype(&EUninitialize) uninitialize = nullptr;
    decltype(&SetCallback) setCallback = nullptr;
    decltype(&SetIdleCallback) setIdleCallback = nullptr;
    decltype(&ButtonEvent) buttonEvent = nullptr;
    decltype(&EFocus) focus = nullptr;
    decltype(&EFocusDistance) focusDistance = nullptr;
    decltype(&ESetVideoFormat) setVideoFormat = nullptr;
    decltype(&ESetActiveIdx) setActiveIdx = nullptr;
    decltype(&ESetBlank) setBlank = nullptr;
    decltype(&ESelectPhone) selectPhone = nullptr;
    decltype(&ERefresh) refresh = nullptr;
    decltype(&ESetPasscode) setPasscode = nullptr;
    decltype(&SetSize) setSize = nullptr;
    decltype(&SetAlpha) setAlpha = nullptr;
    decltype(&SetNumDesiredSamples) setNumDesiredSamples = nullptr;
    decltype(&SetAdapter) setAdapter = nullptr;
    decltype(&GetBackBufferNoRef) getBackBufferNoRef = nullptr;
    decltype(&Render) render = nullptr;
    decltype(&Destroy) destroy = nullptr;
};

// Loads `library` and binds every export; ends the process with exit code 2
// and a message on standard error when the library or an export is missing.
LoadedEngine loadEngine(const char* library = LUMOX_ENGINE_LIBRARY);

// The open descriptors of the process.
int openDescriptorCount();

}  // namespace lumox::test
