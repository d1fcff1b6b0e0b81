// The kernel's hidraw devices as a device family of the HID Manager stand-in:
// listed from sysfs without opening anything, opened through /dev.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/device/device_source.h"
#include "platform/hidraw/hidraw_syscalls.h"

namespace kx20::platform {

class HidrawSource final : public DeviceSource {
 public:
  // Production passes "/sys" and "/dev"; tests pass trees of their own and a fake seam.
  HidrawSource(std::filesystem::path sysfsRoot, std::filesystem::path devRoot,
               std::shared_ptr<HidrawSyscalls> syscalls = makeSystemHidrawSyscalls());

  // Every hidraw node with a HID identity, in the order of its number.
  std::vector<std::unique_ptr<DeviceConnection>> enumerate() override;

 private:
  std::filesystem::path sysfsRoot;
  std::filesystem::path devRoot;
  std::shared_ptr<HidrawSyscalls> syscalls;
};

}  // namespace kx20::platform
