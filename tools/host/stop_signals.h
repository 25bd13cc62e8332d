#pragma once

// --stay: at the end of standard input lumox-host keeps running (the engine's
// threads go on) until SIGTERM or SIGINT. The signals are blocked before the
// engine starts a thread, so every thread inherits the mask and the main
// thread alone takes them, with sigwait.
bool blockStopSignals();
void waitForStopSignal();
