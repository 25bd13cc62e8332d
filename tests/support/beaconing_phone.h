#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phone_network.h"
#include "phone_process.h"

namespace lumox::test {

// What a beaconing lumox-phone on the phone side of a PhoneNetwork differs
// in: its id, and optionally its name, its address and further arguments.
struct BeaconingPhone {
    explicit BeaconingPhone(std::string phoneId) : id(std::move(phoneId)) {}
    BeaconingPhone& named(std::string value) {
        name = std::move(value);
        return *this;
    }
    // Listens on `value` and sends its beacons from it (a second address on
    // the phone side).
    BeaconingPhone& at(std::string value) {
        address = std::move(value);
        sourceFromAddress = true;
        return *this;
    }
    // Further lumox-phone arguments, e.g. {"--beacon-interval", "0.2"}.
    BeaconingPhone& with(std::vector<std::string> arguments) {
        extra = std::move(arguments);
        return *this;
    }

    std::string id;
    std::string name = "Phone";
    std::string address = PhoneNetwork::kPhoneIpv4;
    bool sourceFromAddress = false;
    std::vector<std::string> extra;
};

// Starts lumox-phone inside the phone namespace: a Wi-Fi phone (kind 2)
// without sound that sends beacons on the phone side's interface.
std::unique_ptr<PhoneProcess> startBeaconingPhone(const PhoneNetwork& network, const BeaconingPhone& phone);

}  // namespace lumox::test
