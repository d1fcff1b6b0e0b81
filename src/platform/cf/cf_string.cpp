#include "platform/cf/cf_string.h"

#include "platform/cf/cf_registry.h"

namespace kx20::platform {

CFStringRef createString(std::string text) { return createObject<KxCFString>(std::move(text)); }

const std::string& stringText(CFStringRef string, const char* function) {
  return liveObjectAs<KxCFString>(string, typeids::kString, function).text;
}

const std::string* textIfString(CFTypeRef object) {
  const CFObject& live = liveObject(object, "CFGetTypeID");
  return live.typeID() == typeids::kString ? &static_cast<const KxCFString&>(live).text : nullptr;
}

}  // namespace kx20::platform

CFStringRef kx20ConstantString(const char* text) {
  if (text == nullptr) {
    kx20::platform::misuse("CFSTR", "null text");
  }
  const auto& constant = kx20::platform::constantObject(text, [text] { return std::make_unique<KxCFString>(text); });
  return &static_cast<const KxCFString&>(constant);
}

CFTypeID CFStringGetTypeID() { return kx20::platform::typeids::kString; }

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
