/*
 * Takes the stored failure, if there is one, and sends it over the given link together with the
 * engine's version words.
 */
#include "connection/failure_report.h"

#include "connection/link.h"
#include "connection/messages.h"
#include "diagnostics/failure_record.h"

namespace lumox {

bool ReportFailure(Link& link) {
    const auto stored = TakeStoredFailure();
    if (!stored) return false;
    // A record without text is still reported, with an all-zero text field.
    const auto report = msg::diagnosticReport(msg::kEngineVersionA, msg::kEngineVersionB,
                                              stored->text ? stored->text->c_str() : nullptr);
    return link.Send(report.data(), report.size());
}

}  // namespace lumox
