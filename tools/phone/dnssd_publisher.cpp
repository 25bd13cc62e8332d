/*
 * Registers one service with the Avahi daemon and reports progress as event lines. start() creates
 * the poll object, then the client, then the poll thread; from there on Avahi's callbacks drive
 * the work. onClient calls publish() once the daemon is running, publish() fills and commits the
 * entry group, and onGroup prints the outcome. The object is the callbacks' user pointer, so it
 * must stay at one address until the destructor has stopped the thread.
 */
#include "dnssd_publisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include "console.h"

namespace lumox::phone {

namespace {

constexpr const char* kServiceType = "_lumoxwebcam._tcp";

}  // namespace

std::unique_ptr<DnssdPublisher> DnssdPublisher::start(const std::string& instanceName, std::uint16_t port,
                                                      std::string& error) {
    std::unique_ptr<DnssdPublisher> self(new DnssdPublisher);
    self->name_ = instanceName;
    self->port_ = port;
    // Name and port are set before the client exists because avahi_client_new may run the callback
    // before it returns, and that callback can already publish. For the same reason the callbacks
    // use the client they are passed, not client_. Each early return below destroys self, whose
    // destructor copes with members that are still null.
    self->poll_ = avahi_threaded_poll_new();
    if (!self->poll_) {
        error = "avahi: no poll object";
        return nullptr;
    }
    int rc = 0;
    // NO_FAIL: wait for a daemon that is not running yet instead of failing.
    self->client_ = avahi_client_new(
        avahi_threaded_poll_get(self->poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* p) { onClient(c, int(s), p); }, self.get(), &rc);
    if (!self->client_) {
        error = std::string("avahi client: ") + avahi_strerror(rc);
        return nullptr;
    }
    if (avahi_threaded_poll_start(self->poll_) < 0) {
        error = "avahi: poll thread did not start";
        return nullptr;
    }
    return self;
}

DnssdPublisher::~DnssdPublisher() {
    // Stopping the thread first means no callback can run while the client is freed. The poll
    // object goes last because the client still uses it during its own cleanup.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the entry group too
    if (poll_) avahi_threaded_poll_free(poll_);
}

void DnssdPublisher::publish(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(
            client, [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* p) { onGroup(g, int(s), p); }, this);
        if (!group_) {
            printLine(std::string("dnssd-error ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    // The running state can be reported again. A group with entries is already registered, whereas
    // one emptied by a reset in onClient is filled again here.
    if (!avahi_entry_group_is_empty(group_)) return;
    int rc = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                           name_.c_str(), kServiceType, nullptr, nullptr, port_, nullptr);
    // The commit is tried only if the add succeeded, so rc keeps the first error.
    if (rc >= 0) rc = avahi_entry_group_commit(group_);
    if (rc < 0) printLine(std::string("dnssd-error ") + avahi_strerror(rc));
}

void DnssdPublisher::onClient(AvahiClient* client, int state, void* p) {
    auto* self = static_cast<DnssdPublisher*>(p);
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING: self->publish(client); break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The group is still null if this state comes before the first publish(). The reset
        // withdraws the entry, and the next running state adds it again.
        if (self->group_) avahi_entry_group_reset(self->group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        printLine(std::string("dnssd-error ") + avahi_strerror(avahi_client_errno(client)));
        break;
    case AVAHI_CLIENT_CONNECTING: printLine("dnssd-waiting"); break;
    }
}

void DnssdPublisher::onGroup(AvahiEntryGroup*, int state, void* p) {
    auto* self = static_cast<DnssdPublisher*>(p);
    switch (AvahiEntryGroupState(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: printLine("dnssd-published " + self->name_); break;
    // Another name would no longer carry the id, so a collision is only reported.
    case AVAHI_ENTRY_GROUP_COLLISION: printLine("dnssd-error name collision " + self->name_); break;
    case AVAHI_ENTRY_GROUP_FAILURE: printLine("dnssd-error group failure"); break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
}

}  // namespace lumox::phone
