#pragma once

#include <string>
#include <vector>

namespace lumox::test {

// Runs headless Chromium on the local page `dir`/page.html with its own
// profile and home under `dir`, the process's session bus (inherited) and
// `runtimeDir` as XDG_RUNTIME_DIR (where it finds PipeWire's and PulseAudio's
// sockets), logging to `log`. Its background traffic (updates, sync, crash
// reports, pings) is switched off; it runs in whatever network namespace the
// caller is in. The page reports through console lines
// console.log("LUMOXTEST " + text) and ends with the line "end"; returns the
// texts in order once "end" came, Chromium ended or a deadline passed
// (the last text is then not "end"). Chromium is ended before it returns.
std::vector<std::string> runChromiumPage(const std::string& dir, const std::string& runtimeDir,
                                         const std::string& log);

// `text` with every `name` replaced by `value` (a page's placeholders).
std::string replaced(std::string text, const std::string& name, const std::string& value);

// Chromium's log, for the diagnostics of a failed page.
std::string readChromiumLog(const std::string& log);

}  // namespace lumox::test
