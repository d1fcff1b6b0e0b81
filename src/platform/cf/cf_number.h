// The stand-in's CFNumber: a signed 32-bit integer, the only kind the tool uses.
#pragma once

#include <cstdint>

#include "platform/cf/cf_object.h"

struct KxCFNumber final : kx20::platform::CFObject {
  explicit KxCFNumber(std::int32_t number) : CFObject(kx20::platform::typeids::kNumber), value(number) {}
  const std::int32_t value;
};

namespace kx20::platform {

// A new number with a retain count of 1.
CFNumberRef createNumber(std::int32_t value);
// The value when the object is a number, null otherwise.
const std::int32_t* valueIfNumber(CFTypeRef object);

}  // namespace kx20::platform
