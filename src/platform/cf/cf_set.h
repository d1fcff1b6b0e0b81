// The stand-in's CFSet: distinct objects, each retained while a member.
#pragma once

#include <vector>

#include "platform/cf/cf_object.h"

struct KxCFSet final : kx20::platform::CFObject {
  explicit KxCFSet(const std::vector<CFTypeRef>& values);
  ~KxCFSet() override;

  std::vector<CFTypeRef> members;
};

namespace kx20::platform {

// A new set with a retain count of 1, retaining each distinct value.
CFSetRef createSet(const std::vector<CFTypeRef>& values);

}  // namespace kx20::platform
