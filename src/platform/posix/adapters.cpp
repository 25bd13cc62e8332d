/*
 * Lists the network interfaces with their IPv4 and IPv6 addresses by folding the flat getifaddrs
 * list, where a name can recur once per address, into one Adapter per name. The first entry for a
 * name fixes its type, status and index; later ones only add addresses. The type comes from the
 * loopback flag or else from a kernel query by name.
 */
#include "platform/adapters.h"

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace lumox::platform {
namespace {

// The link type of an interface (ARPHRD_*), asked of the kernel in the
// calling thread's network namespace; -1 if unknown.
long linkType(const std::string& name) {
    // The name must be shorter than IFNAMSIZ so that the zeroed request still ends it with a null
    // after the copy.
    if (name.size() >= IFNAMSIZ) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    const long type = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0 ? request.ifr_hwaddr.sa_family : -1;
    ::close(fd);
    return type;
}

std::uint32_t adapterType(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return kAdapterTypeSoftwareLoopback;
    switch (linkType(name)) {
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:          // ARPHRD_IP6GRE
    case ARPHRD_NONE:  // tun devices and other layer-3 tunnels
        return kAdapterTypeTunnel;
    // A failed query (-1) also lands here and reports Ethernet.
    default: return kAdapterTypeEthernet;
    }
}

// The returned reference points into list and holds only until the next insertion, so listAdapters
// fetches it anew for each entry.
Adapter& adapterFor(std::vector<Adapter>& list, const char* name, unsigned flags) {
    for (Adapter& a : list)
        if (a.name == name) return a;
    Adapter a;
    a.name = name;
    a.ifType = adapterType(a.name, flags);
    // Up means administratively up with a working link, as Windows reports it.
    a.operStatus = (flags & IFF_UP) && (flags & IFF_RUNNING) ? kAdapterStatusUp : kAdapterStatusDown;
    a.ipv6IfIndex = if_nametoindex(name);
    list.push_back(std::move(a));
    return list.back();
}

}  // namespace

bool listAdapters(std::vector<Adapter>& out) {
    out.clear();
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    for (ifaddrs* it = all; it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        Adapter& adapter = adapterFor(out, it->ifa_name, it->ifa_flags);
        // Checked after adapterFor, so an interface without an address is still listed.
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_INET)
            adapter.unicast.push_back(SocketAddress::fromNative(it->ifa_addr, sizeof(sockaddr_in)));
        else if (it->ifa_addr->sa_family == AF_INET6)
            adapter.unicast.push_back(SocketAddress::fromNative(it->ifa_addr, sizeof(sockaddr_in6)));
    }
    freeifaddrs(all);
    return true;
}

}  // namespace lumox::platform
