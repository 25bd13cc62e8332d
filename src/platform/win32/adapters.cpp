/*
 * Lists the machine's network adapters, with their IPv4 and IPv6 unicast addresses, by walking the
 * linked list that GetAdaptersAddresses writes into one malloc buffer and turning each node into
 * an Adapter entry.
 */
#include "platform/adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdlib>

namespace lumox::platform {

bool listAdapters(std::vector<Adapter>& out) {
    out.clear();
    // The first call uses a small buffer; on ERROR_BUFFER_OVERFLOW the size it
    // asks for is allocated and the call made once more.
    ULONG size = 376;
    auto* buffer = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
    if (!buffer) return false;
    ULONG result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER, nullptr, buffer, &size);
    // The failed call has already stored the needed size in size, so the second malloc uses it.
    // The list may grow between the two calls; a second overflow then takes the error path below,
    // with out left empty.
    if (result == ERROR_BUFFER_OVERFLOW) {
        std::free(buffer);
        buffer = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
        if (!buffer) return false;
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER, nullptr, buffer, &size);
    }
    if (result != NO_ERROR) {
        std::free(buffer);
        return false;
    }
    for (const IP_ADAPTER_ADDRESSES* a = buffer; a; a = a->Next) {
        Adapter adapter;
        if (a->AdapterName) adapter.name = a->AdapterName;
        adapter.ifType = a->IfType;
        adapter.operStatus = static_cast<std::uint32_t>(a->OperStatus);
        adapter.ipv6IfIndex = a->Ipv6IfIndex;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR* s = u->Address.lpSockaddr;
            if (!s) continue;
            // AF_UNSPEC yields IPv4 and IPv6 entries, so what is not AF_INET is measured as
            // sockaddr_in6.
            const std::size_t length = s->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            adapter.unicast.push_back(SocketAddress::fromNative(s, length));
        }
        out.push_back(std::move(adapter));
    }
    std::free(buffer);
    return true;
}

}  // namespace lumox::platform
