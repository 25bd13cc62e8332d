// The automatic phone choice over a snapshot of records, their retry waits
// and the instances' phones: one table row per rule.
#include "connection/phone_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "connection/phone_kind.h"
#include "phone_ids.h"

namespace lumox {
namespace {

// Runs a table of phone snapshots through choosePhone at one fixed time and compares both parts of
// the outcome: the phone to connect to now and the time to look again. The phone() helpers build a
// plain adb record from a number, and a row's lambda changes just the fields its rule is about.
// Waits are written as offsets from kNow, so no clock is involved. Read together, the rows fix the
// ranking: score first, then untried before failed, then heard repeatedly, then position in the
// snapshot.
constexpr double kNow = 100.0;

// The id is derived from the number, so a row can name its expected winner by number alone. The
// kind is set here because a record of another kind is no candidate, as the row with kind 3
// expects.
ChoiceRecord phone(std::uint32_t number) {
    ChoiceRecord record;
    record.id = test::phoneId(number);
    record.kind = kAdbPhoneKind;
    return record;
}

// The change runs after the defaults are in place, so it can also override the kind. Being a
// template parameter, it accepts the generic lambdas of the table directly.
template <typename Change>
ChoiceRecord phone(std::uint32_t number, Change change) {
    ChoiceRecord record = phone(number);
    change(record);
    return record;
}

struct Case {
    const char* rule;
    std::vector<ChoiceRecord> records;
    std::vector<PhoneId> instancePhones;
    // The number given to phone(), not an id; empty means that no phone may be chosen.
    std::optional<std::uint32_t> chosen;
    // An absolute time on the scale of kNow. It can be set although a phone is chosen: with waits
    // ending at 104 and 101 and phone 3 free, phone 3 is chosen and the next look is at 101.
    std::optional<double> lookAgainAt;
};

TEST(PhoneChoiceTest, EveryRule) {
    const Case cases[] = {
        {"no records", {}, {}, std::nullopt, std::nullopt},
        {"kinds 2 and 7 only",
         {phone(1, [](auto& r) { r.kind = 3; }), phone(2, [](auto& r) { r.kind = kUsbmuxPhoneKind; })},
         {},
         2,
         std::nullopt},
        {"idle and failed are candidates, connecting, streaming and passcode are not",
         {phone(1, [](auto& r) { r.state = PhoneState::kConnecting; }),
          phone(2, [](auto& r) { r.state = PhoneState::kStreaming; }),
          phone(3, [](auto& r) { r.state = PhoneState::kPasscodeRequested; }),
          phone(4, [](auto& r) { r.state = PhoneState::kFailed; })},
         {},
         4,
         std::nullopt},
        {"another instance's phone is not a candidate",
         {phone(1, [](auto& r) { r.score = 5; }), phone(2)},
         {PhoneId{}, test::phoneId(1)},
         2,
         std::nullopt},
        // Instance 0 chose phone 1 (its current phone is set, the record is
        // still idle until its select command connects): instance 1 leaves it.
        {"a phone another instance chose but has not connected yet",
         {phone(1), phone(2, [](auto& r) { r.score = -2; })},
         {test::phoneId(1)},
         2,
         std::nullopt},
        {"a phone in its wait is skipped; the earliest wait is the next look",
         {phone(1, [](auto& r) { r.retryAt = kNow + 4; }), phone(2, [](auto& r) { r.retryAt = kNow + 1; }),
          phone(3, [](auto& r) { r.score = -3; })},
         {},
         3,
         kNow + 1},
        {"every phone waiting: nothing now, a look when the first wait ends",
         {phone(1, [](auto& r) { r.retryAt = kNow + 8; }), phone(2, [](auto& r) { r.retryAt = kNow + 2; })},
         {},
         std::nullopt,
         kNow + 2},
        {"a wait that ends now is over",
         {phone(1,
                [](auto& r) {
                    // This is the boundary: a wait until 100 is over at 100, so the phone is a
                    // candidate and asks for no later look.
                    r.retryAt = kNow;
                    // An earlier failure lowers a phone's rank in a tie but does not exclude it.
                    r.failures = 1;
                })},
         {},
         1,
         std::nullopt},
        {"the highest score wins",
         {phone(1, [](auto& r) { r.score = -1; }), phone(2, [](auto& r) { r.score = 3; }),
          phone(3, [](auto& r) { r.score = 2; })},
         {},
         2,
         std::nullopt},
        {"a score at the floor is never chosen",
         {phone(1, [](auto& r) { r.score = kChoiceScoreFloor; })},
         {},
         std::nullopt,
         std::nullopt},
        {"equal scores: an untried phone before one whose attempts failed",
         {phone(1, [](auto& r) { r.failures = 2; }), phone(2)},
         {},
         2,
         std::nullopt},
        {"a higher score still beats an untried phone",
         {phone(1,
                [](auto& r) {
                    r.failures = 1;
                    // The score is compared before the failure count, so the failed attempt does
                    // not matter here.
                    r.score = 2;
                }),
          phone(2)},
         {},
         1,
         std::nullopt},
        {"equal scores, untried: a phone heard repeatedly before one heard once",
         {phone(1), phone(2, [](auto& r) { r.heardRepeatedly = true; }), phone(3)},
         {},
         2,
         std::nullopt},
        {"untried before heard repeatedly",
         {phone(1,
                [](auto& r) {
                    r.heardRepeatedly = true;
                    // Being heard repeatedly would win a tie between untried phones, but the
                    // failure is weighed first.
                    r.failures = 1;
                }),
          phone(2)},
         {},
         2,
         std::nullopt},
        {"all else equal: the earlier record",
         {phone(1, [](auto& r) { r.heardRepeatedly = true; }), phone(2, [](auto& r) { r.heardRepeatedly = true; })},
         {},
         1,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const ChoiceOutcome outcome = choosePhone(c.records, c.instancePhones, kNow);
        if (c.chosen)
            EXPECT_EQ(outcome.chosen, test::phoneId(*c.chosen));
        else
            EXPECT_EQ(outcome.chosen, std::nullopt);
        // Exact comparison works because the waits are whole numbers that a double holds exactly.
        EXPECT_EQ(outcome.lookAgainAt, c.lookAgainAt);
    }
}

}  // namespace
}  // namespace lumox
