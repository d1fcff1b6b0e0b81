#include "platform/cf/cf_set.h"

#include <algorithm>

#include "platform/cf/cf_registry.h"

KxCFSet::KxCFSet(const std::vector<CFTypeRef>& values) : CFObject(kx20::platform::typeids::kSet) {
  for (const CFTypeRef value : values) {
    if (std::find(members.begin(), members.end(), value) == members.end()) {
      members.push_back(CFRetain(value));
    }
  }
}

KxCFSet::~KxCFSet() {
  for (const CFTypeRef member : members) {
    CFRelease(member);
  }
}

namespace kx20::platform {

CFSetRef createSet(const std::vector<CFTypeRef>& values) { return createObject<KxCFSet>(values); }

}  // namespace kx20::platform

CFIndex CFSetGetCount(CFSetRef set) {
  const auto& live = kx20::platform::liveObjectAs<KxCFSet>(set, kx20::platform::typeids::kSet, "CFSetGetCount");
  return static_cast<CFIndex>(live.members.size());
}

void CFSetGetValues(CFSetRef set, const void** values) {
  const auto& live = kx20::platform::liveObjectAs<KxCFSet>(set, kx20::platform::typeids::kSet, "CFSetGetValues");
  if (values == nullptr) {
    kx20::platform::misuse("CFSetGetValues", "null values array");
  }
  std::copy(live.members.begin(), live.members.end(), values);
}
