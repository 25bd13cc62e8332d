// Instance 0's duty when the machine's network addresses change: discovery
// starts over and the usbmuxd watcher reports its devices again.
#include "engine/engine_core.h"
#include "platform/address_watch.h"

namespace lumox {

void EngineCore::checkAddressChange() {
    if (!addressWatch_ || !addressWatch_->signalled()) return;
    if (!addressWatch_->rearm()) addressWatch_.reset();
    restartDiscoveryAfterAddressChange();
}

}  // namespace lumox
