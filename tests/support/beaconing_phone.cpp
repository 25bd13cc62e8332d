/*
 * Turns a BeaconingPhone description into a lumox-phone command line and starts it through nsenter
 * in the phone network namespace.
 */
#include "beaconing_phone.h"

namespace lumox::test {

std::unique_ptr<PhoneProcess> startBeaconingPhone(const PhoneNetwork& network, const BeaconingPhone& phone) {
    std::vector<std::string> arguments{"--bind",
                                       phone.address,
                                       "--id",
                                       phone.id,
                                       "--name",
                                       phone.name,
                                       "--kind",
                                       "2",
                                       "--no-audio",
                                       "--beacon",
                                       "--beacon-interface",
                                       PhoneNetwork::kPhoneInterface};
    // Without this the phone still binds to its address, but no beacon source is passed.
    if (phone.sourceFromAddress) {
        arguments.insert(arguments.end(), {"--beacon-source", phone.address});
    }
    // The caller's extra arguments come last, after the fixed ones, and are not checked for
    // duplicates.
    arguments.insert(arguments.end(), phone.extra.begin(), phone.extra.end());
    return std::make_unique<PhoneProcess>(
        arguments, std::vector<std::string>{"nsenter", "--net=" + network.phoneNamespace(), "--"});
}

}  // namespace lumox::test
