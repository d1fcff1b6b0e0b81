#include "platform/sources/device_sources.h"

#include <cstdlib>

#include "platform/hidraw/hidraw_source.h"
#include "platform/virtual/virtual_source.h"

namespace kx20::platform {

std::optional<std::string> simulationDirectory() {
  const char* const directory = std::getenv("KX20_SIM_DIR");
  if (directory == nullptr || *directory == '\0') {
    return std::nullopt;
  }
  return directory;
}

std::unique_ptr<DeviceSource> makeDeviceSource() {
  if (const auto directory = simulationDirectory()) {
    return std::make_unique<VirtualDeviceSource>(*directory);
  }
  return std::make_unique<HidrawSource>("/sys", "/dev");
}

}  // namespace kx20::platform
