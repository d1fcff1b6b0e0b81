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

// The stand-in's strings are bytes: UTF-8 in, UTF-8 out; no other encoding is known.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (cStr == nullptr) {
    kx20::platform::misuse("CFStringCreateWithCString", "null text");
  }
  return encoding == kCFStringEncodingUTF8 ? kx20::platform::createString(cStr) : nullptr;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const std::string& text = kx20::platform::stringText(theString, "CFStringGetCString");
  if (encoding != kCFStringEncodingUTF8 || buffer == nullptr || bufferSize <= 0 ||
      text.size() >= static_cast<std::size_t>(bufferSize) || text.find('\0') != std::string::npos) {
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return 1;
}

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
