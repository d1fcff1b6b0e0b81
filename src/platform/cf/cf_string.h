// The stand-in's CFString: an immutable run of bytes.
#pragma once

#include <string>
#include <utility>

#include "platform/cf/cf_object.h"

struct KxCFString final : kx20::platform::CFObject {
  explicit KxCFString(std::string value) : CFObject(kx20::platform::typeids::kString), text(std::move(value)) {}
  const std::string text;
};

namespace kx20::platform {

// A new string with a retain count of 1.
CFStringRef createString(std::string text);
// The text of a live string; aborts for anything else.
const std::string& stringText(CFStringRef string, const char* function);
// The text when the object is a string, null otherwise.
const std::string* textIfString(CFTypeRef object);

}  // namespace kx20::platform
