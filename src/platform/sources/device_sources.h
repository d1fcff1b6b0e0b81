// Which family of devices the HID Manager stand-in lists: virtual devices in
// the simulation directory while there is one, the kernel's hidraw devices
// otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/device/device_source.h"

namespace kx20::platform {

// The directory of virtual devices: KX20_SIM_DIR when it is set and not empty.
std::optional<std::string> simulationDirectory();

std::unique_ptr<DeviceSource> makeDeviceSource();

}  // namespace kx20::platform
