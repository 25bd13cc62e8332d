// The exports' pointer arguments while a phone is known and streams: texts
// that select no phone (null, empty, over-long, near misses of its idText)
// and callbacks cleared to null while the phone's notices, hello and pings
// keep arriving. None ends the process or the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

bool streaming(EngineHost& host) {
    return host.waitUntil([](const auto& s) { return s.lastState(0) == 3; }, 10s);
}

TEST(ExportArgumentsTest, NullEmptyAndOverLongArgumentsWhileAPhoneStreams) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "0", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "Arguments", "--formats",
                                     "640x480@30", "--ping-interval", "0"});
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("ARGS1", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "42|Arguments [USB]|1"); }, 40s));
    ASSERT_TRUE(streaming(host));

    // Texts that match no phone's idText, the known one's ("42") included:
    // nothing is selected, the stream goes on.
    const std::string longText(std::size_t(1) << 20, '4');
    const std::string longMatch = "42" + std::string(std::size_t(1) << 16, ' ');
    const char* const texts[] = {nullptr, "", longText.c_str(), longMatch.c_str(), "042", "+42", "4", "42 "};
    for (const char* text : texts) {
        SCOPED_TRACE(text ? std::string(text).substr(0, 8) : "null");
        host.selectPhone(0, text);
        host.selectPhone(7, text);
    }
    ASSERT_TRUE(streaming(host));
    EXPECT_FALSE(phone.hasLine("engine-disconnected"));

    // Callbacks cleared: the phone's notices of every kind, a name list with
    // over-long names, a new hello (its menu goes to no callback) are all
    // handled, in order, before the answer to the ping sent after them.
    host.setCallback(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    host.setIdleCallback(0, nullptr);
    for (const char* command : {"notice 16 1 2", "notice 19 1 2 3 4", "notice 20 1 2 3 4", "notice 21 1 2 3 4",
                                "notice 22 1 2 3 4", "notice 25 1 2", "hello"})
        ASSERT_TRUE(phone.sendCommand(command)) << command;
    ASSERT_TRUE(phone.sendCommand("names 3 " + std::string(300, 'n') + " " + std::string(300, 'm')));
    ASSERT_TRUE(phone.sendCommand("ping"));
    EXPECT_TRUE(phone.waitForLine("ping-reply", 10s));
    ASSERT_TRUE(streaming(host));
    EXPECT_FALSE(phone.hasLine("engine-disconnected"));
}

}  // namespace
