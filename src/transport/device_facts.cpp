#include "transport/device_facts.h"

#include <array>
#include <cstdio>

#include "common/printable.h"
#include "hid_api/stand_in_keys.h"

namespace kx20 {
namespace {

// USB string descriptors hold at most 126 UTF-16 units, three bytes each in UTF-8.
constexpr std::size_t kMaxPropertyText = 512;

}  // namespace

std::optional<std::int32_t> numberProperty(IOHIDDeviceRef device, CFStringRef key) {
  const CFTypeRef property = IOHIDDeviceGetProperty(device, key);
  int value = 0;
  if (property == nullptr || CFGetTypeID(property) != CFNumberGetTypeID() ||
      CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberIntType, &value) == 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> stringProperty(IOHIDDeviceRef device, CFStringRef key) {
  const CFTypeRef property = IOHIDDeviceGetProperty(device, key);
  std::array<char, kMaxPropertyText> text{};
  if (property == nullptr || CFGetTypeID(property) != CFStringGetTypeID() ||
      CFStringGetCString(static_cast<CFStringRef>(property), text.data(), static_cast<CFIndex>(text.size()),
                         kCFStringEncodingUTF8) == 0) {
    return std::nullopt;
  }
  return std::string(text.data());
}

DeviceFacts factsOf(IOHIDDeviceRef device) {
  DeviceFacts facts;
  facts.vendorId = numberProperty(device, CFSTR(kIOHIDVendorIDKey));
  facts.productId = numberProperty(device, CFSTR(kIOHIDProductIDKey));
  facts.usagePage = numberProperty(device, CFSTR(kIOHIDPrimaryUsagePageKey));
  facts.location = numberProperty(device, CFSTR(kIOHIDLocationIDKey));
  facts.serialNumber = stringProperty(device, CFSTR(kIOHIDSerialNumberKey));
  facts.product = stringProperty(device, CFSTR(kIOHIDProductKey));
  facts.path = stringProperty(device, CFSTR(kx20DevicePathKey));
  return facts;
}

std::string locationText(std::int32_t location) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(location));
  return text;
}

std::string describe(const DeviceFacts& facts) {
  std::string text = facts.path       ? printable(*facts.path)
                     : facts.location ? "location " + locationText(*facts.location)
                                      : "a device";
  text += facts.serialNumber ? " (serial " + printable(*facts.serialNumber) : " (no serial";
  if (facts.product) {
    text += ", \"" + printable(*facts.product) + "\"";
  }
  return text + ")";
}

}  // namespace kx20
