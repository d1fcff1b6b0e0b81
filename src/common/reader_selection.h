// Which reader a run takes: the one attached, or, when several are, the one
// named by its USB serial number, its USB location or its device path.
#pragma once

#include <cstddef>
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

// How the tools write it; it is read in any letter case.
inline constexpr std::string_view kLocationPrefix = "location:";

constexpr bool beginsWithLocationPrefix(std::string_view value) {
  if (value.size() < kLocationPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kLocationPrefix.size(); ++i) {
    const char c = value[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kLocationPrefix[i]) {
      return false;
    }
  }
  return true;
}

// How a KX20_READER value is read, by how it begins: location: (any letter
// case) a location, /... a device path, any other text a serial number; empty
// names any reader.
constexpr ReaderSelection::By selectionKind(std::string_view value) {
  if (value.empty()) {
    return ReaderSelection::By::Any;
  }
  if (beginsWithLocationPrefix(value)) {
    return ReaderSelection::By::Location;
  }
  return value.front() == '/' ? ReaderSelection::By::DevicePath : ReaderSelection::By::SerialNumber;
}

}  // namespace kx20
