// What a HID device tells of itself through its properties, read once, for
// the choice of a reader and for what the tools say about the devices seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hid_api/apple_hid.h"

namespace kx20 {

struct DeviceFacts {
  std::optional<std::int32_t> vendorId;
  std::optional<std::int32_t> productId;
  std::optional<std::int32_t> usagePage;  // none when its report descriptor could not be read
  std::optional<std::int32_t> location;
  std::optional<std::string> serialNumber;
  std::optional<std::string> product;
  std::optional<std::string> path;  // where the stand-in reaches it; none on macOS
};

DeviceFacts factsOf(IOHIDDeviceRef device);

// The property as an int, or none when it is absent or not a number.
std::optional<std::int32_t> numberProperty(IOHIDDeviceRef device, CFStringRef key);
// The property as UTF-8 text, or none when it is absent or not a string.
std::optional<std::string> stringProperty(IOHIDDeviceRef device, CFStringRef key);

// The location as the tools write it: 0x and eight hexadecimal digits.
std::string locationText(std::int32_t location);
// One line's worth of a device: its path or location, serial and product, each
// as printable() shows it.
std::string describe(const DeviceFacts& facts);

}  // namespace kx20
