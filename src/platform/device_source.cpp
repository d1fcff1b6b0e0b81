#include "platform/device_source.h"

#include <cstdlib>

#include "platform/hidraw_source.h"
#include "platform/virtual_source.h"

namespace kx20::platform {

std::unique_ptr<DeviceSource> makeDeviceSource() {
  const char* const simulationDirectory = std::getenv("KX20_SIM_DIR");
  if (simulationDirectory != nullptr && *simulationDirectory != '\0') {
    return std::make_unique<VirtualDeviceSource>(simulationDirectory);
  }
  return std::make_unique<HidrawSource>("/sys", "/dev");
}

}  // namespace kx20::platform
