// The stand-in's mutable CFDictionary: a few key-value pairs in the order set.
#pragma once

#include <utility>
#include <vector>

#include "platform/cf/cf_object.h"

struct KxCFDictionary final : kx20::platform::CFObject {
  explicit KxCFDictionary(bool retainsEntries)
      : CFObject(kx20::platform::typeids::kDictionary), retains(retainsEntries) {}
  ~KxCFDictionary() override;

  void set(CFTypeRef key, CFTypeRef value);

  // Made with the CF type callbacks: keys and values are retained, string keys compared by text.
  const bool retains;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
};

namespace kx20::platform {

// The entries of a live dictionary; aborts for anything else.
const KxCFDictionary& liveDictionary(CFDictionaryRef dictionary, const char* function);

}  // namespace kx20::platform
