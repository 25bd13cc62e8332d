#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "common/phone_id.h"
#include "connection/phone_registry.h"
#include "engine/live_instances.h"
#include "scripted_link.h"
#include "temp_config.h"
#include "test_core.h"

namespace lumox::test {

// A test core with its notifier, over a phone registry and live-instance table
// of its own and a settings home of its own, and links handed to it as
// connections would.
class CoreFixture : public ::testing::Test {
protected:
    CoreFixture() { registry.clear(); }
    ~CoreFixture() override { registry.clear(); }

    // A link the instance owns, as after a connection attempt; it stays valid
    // until the instance destroys it.
    ScriptedLink& connect(const PhoneId& id) {
        auto link = std::make_unique<ScriptedLink>(core, id);
        ScriptedLink& kept = *link;
        core.adopt(std::move(link));
        return kept;
    }

    TempConfigHome config;
    RecordingNotifier notifier;
    PhoneRegistry registry;
    LiveInstances live;
    TestCore core{notifier, registry, live};
};

}  // namespace lumox::test
