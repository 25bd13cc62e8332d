#pragma once

// Publishes the control port as a DNS-SD service of type "_lumoxwebcam._tcp"
// through the Avahi daemon. The instance name is the phone id as 32 hex
// digits, which is how the engine reads the id back. Only started when asked
// for (--dnssd).

#include <cstdint>
#include <memory>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace lumox::phone {

class DnssdPublisher {
public:
    static std::unique_ptr<DnssdPublisher> start(const std::string& instanceName, std::uint16_t port,
                                                 std::string& error);
    ~DnssdPublisher();
    DnssdPublisher(const DnssdPublisher&) = delete;
    DnssdPublisher& operator=(const DnssdPublisher&) = delete;

private:
    DnssdPublisher() = default;
    static void onClient(AvahiClient* client, int state, void* self);
    static void onGroup(AvahiEntryGroup* group, int state, void* self);
    void publish(AvahiClient* client);

    std::string name_;
    std::uint16_t port_ = 0;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace lumox::phone
