/*
 * Looks up a host name's addresses through the Avahi daemon and hands them to a caller that polls
 * a descriptor. Avahi's own thread runs the resolver callback, which queues each address and then
 * writes one byte to a pipe; the caller waits on the pipe's read end and takes one answer per
 * byte. The queue is shared between the two threads under a mutex, and the number of bytes in the
 * pipe never exceeds the number of queued answers.
 */
#include "platform/posix/dnssd_address_lookup.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "common/mutex.h"

namespace lumox::platform::bonjour {

class AvahiAddressLookup::Impl {
public:
    ~Impl() {
        // The poll thread runs the resolver callbacks; it ends before anything
        // they use is freed.
        if (poll_) avahi_threaded_poll_stop(poll_);
        // Resolvers go before their client, since freeing the client also frees resolvers still
        // attached to it, and the client goes before the poll object it runs on.
        for (AvahiHostNameResolver* r : resolvers_)
            if (r) avahi_host_name_resolver_free(r);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_threaded_poll_free(poll_);
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        if (pipe_[1] >= 0) ::close(pipe_[1]);
    }

    // On failure the members made so far stay set, and the destructor releases them. Protocol 0
    // asks for both families, 1 for IPv4 and 2 for IPv6; 3 creates no resolver and so fails. With
    // 0, one working resolver is enough.
    bool start(std::uint32_t interfaceIndex, std::uint32_t protocol, const char* hostname) {
        if (!hostname || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        poll_ = avahi_threaded_poll_new();
        if (!poll_) return false;
        int error = 0;
        // Without the no-fail flag this returns null when the daemon is not running, so the lookup
        // fails at once.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
        if (!client_) return false;
        const AvahiIfIndex iface = interfaceIndex == 0 ? AVAHI_IF_UNSPEC : AvahiIfIndex(interfaceIndex);
        if (protocol == 0 || protocol == 1) resolvers_[0] = resolver(iface, hostname, AVAHI_PROTO_INET);
        if (protocol == 0 || protocol == 2) resolvers_[1] = resolver(iface, hostname, AVAHI_PROTO_INET6);
        if (!resolvers_[0] && !resolvers_[1]) return false;
        // The thread starts last, so the setup above needs no lock.
        return avahi_threaded_poll_start(poll_) == 0;
    }

    int socket() const { return pipe_[0]; }

    // Never blocks: the pipe is non-blocking, so with no answer waiting the read fails and the
    // result is false.
    bool take(Answer& out) {
        char byte;
        if (::read(pipe_[0], &byte, 1) != 1) return false;
        MutexLock lock(mutex_);
        if (answers_.empty()) return false;
        out = std::move(answers_.front());
        answers_.pop_front();
        return true;
    }

private:
    AvahiHostNameResolver* resolver(AvahiIfIndex iface, const char* hostname, AvahiProtocol family) {
        // The unspecified protocol lets the query travel over either IP version; `family` selects
        // the kind of address wanted.
        return avahi_host_name_resolver_new(client_, iface, AVAHI_PROTO_UNSPEC, hostname, family,
                                            AvahiLookupFlags(0), &Impl::found, this);
    }

    static void found(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                      const char* name, const AvahiAddress* a, AvahiLookupResultFlags, void* userdata) {
        // A failure (usually the resolver's time-out) gives no answer: a
        // Bonjour lookup keeps waiting in the same case.
        if (event != AVAHI_RESOLVER_FOUND || !a) return;
        auto* self = static_cast<Impl*>(userdata);
        Answer answer;
        answer.interfaceIndex = interface < 0 ? 0 : std::uint32_t(interface);
        answer.hostname = name ? name : "";
        if (a->proto == AVAHI_PROTO_INET) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            // Both sides hold the address in network byte order, so no swap is needed.
            in.sin_addr.s_addr = a->data.ipv4.address;
            answer.address = SocketAddress::fromNative(&in, sizeof in);
        } else if (a->proto == AVAHI_PROTO_INET6) {
            sockaddr_in6 in6{};
            in6.sin6_family = AF_INET6;
            std::memcpy(&in6.sin6_addr, a->data.ipv6.address, 16);
            // A link-local address is usable only with its interface.
            if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr)) in6.sin6_scope_id = answer.interfaceIndex;
            answer.address = SocketAddress::fromNative(&in6, sizeof in6);
        } else {
            return;
        }
        {
            // The answer is queued before its byte is written, so a reader woken by the byte finds
            // it.
            MutexLock lock(self->mutex_);
            self->answers_.push_back(std::move(answer));
        }
        const char byte = 1;
        // A full pipe refuses the byte, and the answer is dropped to keep the counts equal. Only
        // this thread appends, so the last entry is still the one just added.
        if (::write(self->pipe_[1], &byte, 1) != 1) {
            MutexLock lock(self->mutex_);
            self->answers_.pop_back();
        }
    }

    int pipe_[2] = {-1, -1};
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiHostNameResolver* resolvers_[2] = {nullptr, nullptr};
    Mutex mutex_;
    std::deque<Answer> answers_ GUARDED_BY(mutex_);
};

std::unique_ptr<AvahiAddressLookup> AvahiAddressLookup::start(std::uint32_t interfaceIndex, std::uint32_t protocol,
                                                              const char* hostname) {
    auto impl = std::make_unique<Impl>();
    if (!impl->start(interfaceIndex, protocol, hostname)) return nullptr;
    return std::unique_ptr<AvahiAddressLookup>(new AvahiAddressLookup(std::move(impl)));
}

AvahiAddressLookup::AvahiAddressLookup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying the pointer needs the complete Impl.
AvahiAddressLookup::~AvahiAddressLookup() = default;

int AvahiAddressLookup::socket() const { return impl_->socket(); }

bool AvahiAddressLookup::take(Answer& out) { return impl_->take(out); }

}  // namespace lumox::platform::bonjour
