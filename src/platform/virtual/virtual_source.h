// Virtual devices: the listening sockets named *.sock in one directory, each
// connected to and asked for its description when the device set is copied.
#pragma once

#include <chrono>
#include <string>

#include "platform/device/device_source.h"

namespace kx20::platform {

class VirtualDeviceSource final : public DeviceSource {
 public:
  explicit VirtualDeviceSource(std::string directory);

  // The described devices, in byte order of their socket names.
  std::vector<std::unique_ptr<DeviceConnection>> enumerate() override;

 private:
  const std::string directory_;
};

}  // namespace kx20::platform
