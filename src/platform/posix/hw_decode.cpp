#include "platform/hw_decode.h"

namespace lumox::platform {

// Linux GPUs expose video decoding through VA-API.
AVHWDeviceType hevcHardwareDeviceType() { return AV_HWDEVICE_TYPE_VAAPI; }

}  // namespace lumox::platform
