#pragma once

namespace lumox {

class Link;

// Sends the stored failure record to the phone as a diagnostic report and
// removes it. Returns true when a report was sent.
bool ReportFailure(Link& link);

}  // namespace lumox
