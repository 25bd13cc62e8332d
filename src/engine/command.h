#pragma once

#include <cstdint>

#include "common/phone_id.h"

namespace lumox {

// One entry of an instance's command queue (32 bytes).
struct Command {
    enum class Kind : std::int32_t { kSelectPhone = 0, kRefresh = 1 };
    Kind kind = Kind::kRefresh;
    PhoneId phone;       // Kind::kSelectPhone
    double delay = 0.0;  // Kind::kRefresh, seconds

    static Command selectPhone(const PhoneId& id) { return Command{Kind::kSelectPhone, id, 0.0}; }
    static Command refresh(double delaySeconds) { return Command{Kind::kRefresh, PhoneId{}, delaySeconds}; }
};
static_assert(sizeof(Command) == 32);

}  // namespace lumox
