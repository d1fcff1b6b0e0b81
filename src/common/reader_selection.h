// Which reader a run takes: the one attached, or, when several are, the one
// named by its USB serial number, its USB location or its device path.
#pragma once

#include <cstdint>
#include <string>

namespace kx20 {

struct ReaderSelection {
  enum class By { Any, SerialNumber, Location, DevicePath };
  By by = By::Any;
  std::string text;           // the serial number or the device path
  std::int32_t location = 0;  // the USB location ID
  std::string asked;          // as the user wrote it, for what the run says
};

}  // namespace kx20
