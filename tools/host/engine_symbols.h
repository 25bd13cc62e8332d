#pragma once

#include "engine.h"

// Every export of include/engine.h as a host resolves it from the loaded
// library by name. lumox-host and the tests that load the library share this
// one table.
struct EngineSymbols {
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

// Calls find(name, field) for every export, where find looks the name up
// and stores it into the field, returning whether it was there; true when
// every export was found.
template <typename Find>
bool resolveEngineSymbols(EngineSymbols& s, Find&& find) {
    bool ok = find("EInitialize", s.initialize);
    ok &= find("EOpen", s.open);
    ok &= find("EUninitialize", s.uninitialize);
    ok &= find("SetCallback", s.setCallback);
    ok &= find("SetIdleCallback", s.setIdleCallback);
    ok &= find("ButtonEvent", s.buttonEvent);
    ok &= find("EFocus", s.focus);
    ok &= find("EFocusDistance", s.focusDistance);
    ok &= find("ESetVideoFormat", s.setVideoFormat);
    ok &= find("ESetActiveIdx", s.setActiveIdx);
    ok &= find("ESetBlank", s.setBlank);
    ok &= find("ESelectPhone", s.selectPhone);
    ok &= find("ERefresh", s.refresh);
    ok &= find("ESetPasscode", s.setPasscode);
    ok &= find("SetSize", s.setSize);
    ok &= find("SetAlpha", s.setAlpha);
    ok &= find("SetNumDesiredSamples", s.setNumDesiredSamples);
    ok &= find("SetAdapter", s.setAdapter);
    ok &= find("GetBackBufferNoRef", s.getBackBufferNoRef);
    ok &= find("Render", s.render);
    ok &= find("Destroy", s.destroy);
    return ok;
}
