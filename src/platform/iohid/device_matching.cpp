#include "platform/iohid/device_matching.h"

#include <algorithm>

#include "platform/cf/cf_number.h"
#include "platform/cf/cf_string.h"

namespace kx20::platform {
namespace {

bool entryMatches(CFTypeRef key, CFTypeRef value, const Properties& properties) {
  const std::string* const name = textIfString(key);
  if (name == nullptr) {
    return false;
  }
  const auto property = properties.find(*name);
  if (property == properties.end()) {
    return false;
  }
  if (const std::int32_t* const number = valueIfNumber(value)) {
    const auto* const present = std::get_if<std::int32_t>(&property->second);
    return present != nullptr && *present == *number;
  }
  if (const std::string* const text = textIfString(value)) {
    const auto* const present = std::get_if<std::string>(&property->second);
    return present != nullptr && *present == *text;
  }
  return false;
}

}  // namespace

bool matches(const KxCFDictionary& matching, const Properties& properties) {
  return std::all_of(matching.entries.begin(), matching.entries.end(),
                     [&properties](const auto& entry) { return entryMatches(entry.first, entry.second, properties); });
}

}  // namespace kx20::platform
