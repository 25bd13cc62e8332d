// Instance 0's duty when the machine's network addresses change.
#include "engine/engine_core.h"

namespace lumox {

void EngineCore::checkAddressChange() {}

}  // namespace lumox
