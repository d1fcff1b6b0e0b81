#include "platform/cf/cf_dictionary.h"

#include <algorithm>

#include "platform/cf/cf_registry.h"
#include "platform/cf/cf_string.h"

namespace kx20::platform {
namespace {

bool sameKey(CFTypeRef stored, CFTypeRef key, bool byContent) {
  if (stored == key) {
    return true;
  }
  if (!byContent) {
    return false;
  }
  const std::string* const storedText = textIfString(stored);
  const std::string* const keyText = textIfString(key);
  return storedText != nullptr && keyText != nullptr && *storedText == *keyText;
}

}  // namespace

const KxCFDictionary& liveDictionary(CFDictionaryRef dictionary, const char* function) {
  return liveObjectAs<KxCFDictionary>(dictionary, typeids::kDictionary, function);
}

}  // namespace kx20::platform

KxCFDictionary::~KxCFDictionary() {
  if (!retains) {
    return;
  }
  for (const auto& [key, value] : entries) {
    CFRelease(key);
    CFRelease(value);
  }
}

void KxCFDictionary::set(CFTypeRef key, CFTypeRef value) {
  if (retains) {
    CFRetain(key);
    CFRetain(value);
  }
  const auto found = std::find_if(entries.begin(), entries.end(), [this, key](const auto& entry) {
    return kx20::platform::sameKey(entry.first, key, retains);
  });
  if (found == entries.end()) {
    entries.emplace_back(key, value);
    return;
  }
  // The first key stays, as in CoreFoundation; the new key's extra reference goes.
  const CFTypeRef oldValue = std::exchange(found->second, value);
  if (retains) {
    CFRelease(key);
    CFRelease(oldValue);
  }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  const bool typeCallBacks =
      keyCallBacks == &kCFTypeDictionaryKeyCallBacks && valueCallBacks == &kCFTypeDictionaryValueCallBacks;
  const bool noCallBacks = keyCallBacks == nullptr && valueCallBacks == nullptr;
  if (!typeCallBacks && !noCallBacks) {
    kx20::platform::misuse("CFDictionaryCreateMutable", "only the CF type callbacks or none are supported");
  }
  return kx20::platform::createObject<KxCFDictionary>(typeCallBacks);
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  auto& live = kx20::platform::liveObjectAs<KxCFDictionary>(dictionary, kx20::platform::typeids::kDictionary,
                                                            "CFDictionarySetValue");
  live.set(key, value);
}

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0, nullptr, nullptr, nullptr, nullptr, nullptr};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0, nullptr, nullptr, nullptr, nullptr};
