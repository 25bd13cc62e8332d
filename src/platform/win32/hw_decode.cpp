#include "platform/hw_decode.h"

namespace lumox::platform {

// Windows decodes through DirectX Video Acceleration 2.
AVHWDeviceType hevcHardwareDeviceType() { return AV_HWDEVICE_TYPE_DXVA2; }

}  // namespace lumox::platform
