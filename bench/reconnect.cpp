// How soon a phone that streams is back in the camera after kill -9 and a
// restart at its address: rounds of streaming for a while, kill -9, restart
// at once; per round the time from the kill to the restarted phone's first
// streaming, then the median and the slowest. Runs in a private network
// namespace with the phone on the far side of a veth pair, beaconing.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_network.h"
#include "beaconing_phone.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumox::test::PhoneNetwork;
using lumox::test::PhoneProcess;

constexpr int kRounds = 20;
constexpr auto kStreamFor = 1500ms;
constexpr auto kGiveUp = 60s;

std::unique_ptr<PhoneProcess> startPhone(const PhoneNetwork& network) {
    return lumox::test::startBeaconingPhone(network,
                                            lumox::test::BeaconingPhone("02000000000000000000000000000e01"));
}

}  // namespace

int main() {
    std::string why;
    if (!lumox::test::enterPrivateNetworkNamespace(why)) {
        std::fprintf(stderr, "reconnect: needs a private network namespace: %s\n", why.c_str());
        return 1;
    }
    auto network = PhoneNetwork::create(why);
    if (!network) {
        std::fprintf(stderr, "reconnect: %s\n", why.c_str());
        return 1;
    }
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    lumox::test::EngineHost host;
    if (!vcam.ready() || !host.loaded()) {
        std::fprintf(stderr, "reconnect: no driver or no engine\n");
        return 1;
    }
    host.start(1);
    if (host.open() != 0) return 1;
    auto phone = startPhone(*network);
    if (!phone->waitListening() || !phone->waitForLine("stream-active", kGiveUp)) {
        std::fprintf(stderr, "reconnect: the phone never streamed\n");
        return 1;
    }
    std::vector<double> seconds;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(kStreamFor);
        const auto killed = Clock::now();
        ::kill(phone->pid(), SIGKILL);
        phone.reset();
        phone = startPhone(*network);
        if (!phone->waitListening() || !phone->waitForLine("stream-active", kGiveUp)) {
            std::fprintf(stderr, "reconnect: round %d: the phone never streamed again\n", round);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - killed).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf(
        "reconnect: kill -9 and restart to streaming, %d rounds: median %.2f s, slowest %.2f s, fastest %.2f s\n",
        kRounds, seconds[seconds.size() / 2], seconds.back(), seconds.front());
    return 0;
}
