// The phone-state step on its own: which sets are recorded and reported, when
// the instances hear of a change, and the order and bound of the reports on
// their way to the host (a reserved place holds the later ones back).
#include "engine/phone_states.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "connection/phone_kind.h"
#include "connection/phone_registry.h"
#include "engine/engine_events.h"
#include "phone_ids.h"
#include "recording_link.h"

namespace lumox {
namespace {

// Runs the step against a registry that holds one phone and a listener that keeps what it is told.
// The first test walks a table of sets and link ends, and its expectations build up from step to
// step. The other two take a ticket first, so that later sets queue behind it. They then complete
// the ticket and check the order and number of the reports that come out. Everything happens on
// the calling thread, so results are checked right after each call.
constexpr std::uint16_t kAdbPort = 5000;

// Records what the step tells the instance; everything else is not its business.
class StateEvents final : public EngineEvents {
public:
    // Kept in order of arrival with repeats and not cleared within a test, so a comparison covers
    // the whole history.
    std::vector<std::pair<PhoneId, PhoneState>> reports;
    int phonesChanged = 0;

    void OnPhonesChanged() override { ++phonesChanged; }
    void OnPhoneState(const PhoneId& id, PhoneState state) override { reports.emplace_back(id, state); }

    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override {}
    void OnLinkClosed(Link&) override {}
    void OnMessage(Link&, const std::uint8_t*, std::size_t) override {}
    void OnPhoneDisconnected() override {}
    void OnMessage3(Link&, const std::uint8_t*, std::size_t) override {}
    void OnPhoneHello(Link&, const std::uint8_t*, std::size_t) override {}
    void OnNotice24(const std::uint8_t*, std::size_t) override {}
    void OnNotice16(std::int32_t, std::int32_t) override {}
    void OnNotice19(const std::uint8_t*, std::size_t) override {}
    void OnNotice20(const std::uint8_t*, std::size_t) override {}
    void OnNotice21(const std::uint8_t*, std::size_t) override {}
    void OnNotice22(const std::uint8_t*, std::size_t) override {}
    void OnNotice25(const std::uint8_t*, std::size_t) override {}
    void OnVideoData(const std::uint8_t*, std::size_t, std::uint32_t) override {}
    void OnAudioSamples(const std::int16_t*, std::int32_t) override {}
    void OnMessage9(const std::uint8_t*, std::size_t) override {}
    void OnMessage5(const std::uint8_t*, std::size_t) override {}
    void OnMessage14(const std::uint8_t*, std::size_t) override {}
    std::uint64_t GetPasscodeHash(const PhoneId&) override { return 0; }
};

class PhoneStatesTest : public ::testing::Test {
protected:
    // The body runs after all members below are initialised, so the registry can already be used
    // here. The second id stays without a record.
    PhoneStatesTest() { registry.addAdbPhone(known, kAdbPhoneKind, "Known", kAdbPort); }

    const PhoneId known = test::phoneId(1);
    const PhoneId unknown = test::phoneId(2);
    PhoneRegistry registry;
    StateEvents events;
    // Declared last: the registry and the listener exist before it is built and outlive it.
    PhoneStates states{registry, events};
};

TEST_F(PhoneStatesTest, WhatIsRecordedReportedAndAnnounced) {
    struct Step {
        const char* what;
        bool knownPhone;
        bool linkEnd;  // reportLinkEnd rather than set
        PhoneState state;
        // Also the value set() must return; for a link end it decides only whether the stored
        // state is read back.
        bool recorded;
        bool reported;
        // A running total, not a count per step: 1 in the fourth step means that nothing was added
        // since the second.
        int phonesChanged;  // the instances told so far
    };
    const Step steps[] = {
        {"connecting is reported but not announced", true, false, PhoneState::kConnecting, true, true, 0},
        {"streaming is a change the instances hear of", true, false, PhoneState::kStreaming, true, true, 1},
        {"the same state again is reported, not announced", true, false, PhoneState::kStreaming, true, true, 1},
        {"a phone without a record: nothing at all", false, false, PhoneState::kStreaming, false, false, 1},
        {"a link end of a phone without a record is still reported", false, true, PhoneState::kFailed, false, true,
         1},
        {"a link end of a known phone is set and announced", true, true, PhoneState::kFailed, true, true, 2},
    };
    // Grows along with the steps, so a report that should not have been made shows up as an extra
    // entry.
    std::vector<std::pair<PhoneId, PhoneState>> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const PhoneId id = step.knownPhone ? known : unknown;
        // A new link for each step: the repeated kStreaming comes over another link object with
        // the same id and still counts as no change.
        test::RecordingLink link(id);
        if (step.linkEnd) {
            states.reportLinkEnd(link, step.state);
        } else {
            EXPECT_EQ(states.set(link, step.state), step.recorded);
        }
        if (step.recorded) {
            EXPECT_EQ(states.get(id), step.state);
        }
        // Depends on `reported`, not on `recorded`: the link end of the unknown phone adds a
        // report although nothing is stored for it.
        if (step.reported) expected.emplace_back(id, step.state);
        EXPECT_EQ(events.reports, expected);
        EXPECT_EQ(events.phonesChanged, step.phonesChanged);
    }
}

TEST_F(PhoneStatesTest, AReservedPlaceHoldsBackLaterReportsUntilItIsCompleted) {
    test::RecordingLink link(known);
    // Taken before the sets, so its place lies ahead of theirs.
    const PhoneStates::Ticket ticket = states.reserveReport();
    states.set(link, PhoneState::kConnecting);
    states.set(link, PhoneState::kStreaming);
    EXPECT_TRUE(events.reports.empty());

    // Completing delivers the ticket's own report first, here with an empty id and kIdle, and then
    // the two waiting ones before the call returns.
    states.completeReport(ticket, 0);
    const std::vector<std::pair<PhoneId, PhoneState>> expected = {
        {PhoneId{}, PhoneState::kIdle}, {known, PhoneState::kConnecting}, {known, PhoneState::kStreaming}};
    EXPECT_EQ(events.reports, expected);
}

TEST_F(PhoneStatesTest, AFullQueueKeepsTheLatestReportInTheLastPlace) {
    test::RecordingLink link(known);
    // The reservation takes one of the kQueuedReports places, which leaves kQueuedReports - 1 for
    // the sets.
    const PhoneStates::Ticket ticket = states.reserveReport();
    // The reservation and the sets beyond the bound: each set past it replaces
    // the last one queued, so the host hears the latest state last.
    const std::size_t sets = PhoneStates::kQueuedReports + 5;
    for (std::size_t i = 0; i < sets; ++i)
        states.set(link, i % 2 == 0 ? PhoneState::kConnecting : PhoneState::kStreaming);
    // A state the loop does not use, so finding it at the back proves that the last place was
    // overwritten.
    states.set(link, PhoneState::kFailed);
    EXPECT_TRUE(events.reports.empty());

    states.completeReport(ticket, 0);
    // Stops the test on a mismatch, since front() and back() need a filled vector.
    ASSERT_EQ(events.reports.size(), PhoneStates::kQueuedReports);
    EXPECT_EQ(events.reports.front().first, PhoneId{});
    // Place i holds set i - 1 because the reservation is at 0: place 1 is set 0, kConnecting, and
    // place 2 is set 1, kStreaming. The last place is left out, as it was replaced.
    for (std::size_t i = 1; i + 1 < events.reports.size(); ++i)
        EXPECT_EQ(events.reports[i].second, i % 2 == 1 ? PhoneState::kConnecting : PhoneState::kStreaming) << i;
    EXPECT_EQ(events.reports.back().second, PhoneState::kFailed);

    // Delivered: the queue takes reports again and passes them on at once.
    states.set(link, PhoneState::kIdle);
    EXPECT_EQ(events.reports.size(), PhoneStates::kQueuedReports + 1);
    EXPECT_EQ(events.reports.back().second, PhoneState::kIdle);
}

}  // namespace
}  // namespace lumox
