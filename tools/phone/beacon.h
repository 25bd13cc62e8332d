#pragma once

// Multicast beacons: the phone's PhoneInfo block sent as one UDP datagram to
// 239.255.188.58 and FF02::2:d644, port 4698, every interval. Only started
// when asked for (--beacon).

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "session.h"
#include "socket.h"

namespace lumox::phone {

class BeaconSender {
public:
    // `interfaceName` empty: the system picks the interface. `source` (an
    // IPv4 address of the phone's) sends IPv4 beacons only, from it, as a
    // second device on the same machine claiming the same phone would.
    static std::unique_ptr<BeaconSender> start(const SharedInfo& info, double interval,
                                               const std::string& interfaceName, std::string& error,
                                               const std::string& source = {});
    ~BeaconSender();
    BeaconSender(const BeaconSender&) = delete;
    BeaconSender& operator=(const BeaconSender&) = delete;

private:
    BeaconSender(const SharedInfo& info, double interval) : info_(info), interval_(interval) {}
    void run();

    const SharedInfo& info_;
    double interval_;
    unsigned interfaceIndex_ = 0;
    UniqueFd v4_;
    UniqueFd v6_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace lumox::phone
