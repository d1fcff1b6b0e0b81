#include "platform/iohid/device_matching.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/cf/cf_number.h"
#include "platform/cf/cf_string.h"

namespace kx20::platform {
namespace {

// The keys a Mac's HID matching compares with a device's properties: IOHIDDevice's
// own and IOKit's generic ones (which no device here has as a property, so a
// dictionary that holds one matches none). A matching dictionary's other keys
// are not compared at all there, so here they match every device too.
constexpr std::array<std::string_view, 30> kComparedKeys{
    "PrimaryUsagePage",  "PrimaryUsage",
    "DeviceUsagePairs",  "DeviceUsagePage",
    "DeviceUsage",       "Transport",
    "LocationID",        "VendorID",
    "ProductID",         "ProductIDMask",
    "ProductIDArray",    "VersionNumber",
    "Manufacturer",      "ModelNumber",
    "SerialNumber",      "PhysicalDeviceUniqueID",
    "BootProtocol",      "IOProviderClass",
    "IOPropertyMatch",   "IOPropertyExistsMatch",
    "IORegistryEntryID", "IOParentMatch",
    "IONameMatch",       "IOPathMatch",
    "IOLocationMatch",   "IOMatchedServiceCount",
    "BSD Name",          "BSD Major",
    "BSD Minor",         "BSD Unit",
};

// Keys whose presence in the dictionary asks only that the device has the property.
constexpr std::array<std::string_view, 2> kExistenceKeys{"HIDDefaultBehavior", "HIDCompatibilityInterface"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool valueMatches(CFTypeRef value, const PropertyValue& present) {
  if (const std::int32_t* const number = valueIfNumber(value)) {
    const auto* const given = std::get_if<std::int32_t>(&present);
    return given != nullptr && *given == *number;
  }
  if (const std::string* const text = textIfString(value)) {
    const auto* const given = std::get_if<std::string>(&present);
    return given != nullptr && *given == *text;
  }
  return false;
}

bool entryMatches(CFTypeRef key, CFTypeRef value, const Properties& properties) {
  const std::string* const name = textIfString(key);
  if (name == nullptr) {
    return false;
  }
  if (listed(kExistenceKeys, *name)) {
    return properties.contains(*name);
  }
  if (!listed(kComparedKeys, *name)) {
    return true;
  }
  const auto property = properties.find(*name);
  return property != properties.end() && valueMatches(value, property->second);
}

}  // namespace

bool matches(const KxCFDictionary& matching, const Properties& properties) {
  return std::all_of(matching.entries.begin(), matching.entries.end(),
                     [&properties](const auto& entry) { return entryMatches(entry.first, entry.second, properties); });
}

}  // namespace kx20::platform
