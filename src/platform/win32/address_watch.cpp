/*
 * Tells a polling caller that the IP address table changed: arm() registers one notification,
 * signalled() tests its event without blocking, and rearm() prepares for the next change, since
 * each request reports one change only.
 */
#include "platform/address_watch.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace lumox::platform {

// NotifyAddrChange with an overlapped record: the event becomes signalled at
// the next change of the IP address table and stays so until reset.
class AddressWatch::Impl {
public:
    Impl() { overlapped_.hEvent = WSACreateEvent(); }
    ~Impl() {
        if (armed_) CancelIPChangeNotify(&overlapped_);
        if (overlapped_.hEvent != WSA_INVALID_EVENT) WSACloseEvent(overlapped_.hEvent);
    }
    bool request() {
        if (overlapped_.hEvent == WSA_INVALID_EVENT) return false;
        HANDLE handle = nullptr;
        const DWORD result = NotifyAddrChange(&handle, &overlapped_);
        // With an overlapped record, ERROR_IO_PENDING is the normal answer for a request that is
        // now waiting.
        armed_ = result == NO_ERROR || result == ERROR_IO_PENDING;
        return armed_;
    }
    bool signalled() const {
        return overlapped_.hEvent != WSA_INVALID_EVENT &&
               WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0;
    }
    void reset() { WSAResetEvent(overlapped_.hEvent); }

private:
    OVERLAPPED overlapped_{};
    bool armed_ = false;
};

AddressWatch::AddressWatch() : impl_(std::make_unique<Impl>()) {}
AddressWatch::~AddressWatch() = default;

bool AddressWatch::arm() { return impl_->request(); }

bool AddressWatch::signalled() { return impl_->signalled(); }

bool AddressWatch::rearm() {
    // The reset must come before the new request: done afterwards, it could wipe out a change that
    // arrived in between.
    impl_->reset();
    return impl_->request();
}

}  // namespace lumox::platform
