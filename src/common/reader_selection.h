// Which reader a run takes: the one attached, or, when several are, the one
// named by its USB serial number, its USB location or its device path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx20 {

struct ReaderSelection {
  enum class By { Any, SerialNumber, Location, DevicePath };
  By by = By::Any;
  std::string text;           // the serial number or the device path
  std::int32_t location = 0;  // the USB location ID
  std::string asked;          // as the user wrote it, for what the run says
};

inline constexpr std::string_view kLocationPrefix = "location:";

// How a KX20_READER value is read, by how it begins: location:0x... a
// location, /... a device path, any other text a serial number; empty names
// any reader.
constexpr ReaderSelection::By selectionKind(std::string_view value) {
  if (value.empty()) {
    return ReaderSelection::By::Any;
  }
  if (value.starts_with(kLocationPrefix)) {
    return ReaderSelection::By::Location;
  }
  return value.front() == '/' ? ReaderSelection::By::DevicePath : ReaderSelection::By::SerialNumber;
}

}  // namespace kx20
