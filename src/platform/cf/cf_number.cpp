#include "platform/cf/cf_number.h"

#include <cstring>

#include "platform/cf/cf_registry.h"

namespace kx20::platform {
namespace {

bool isThirtyTwoBitType(CFNumberType type) { return type == kCFNumberIntType || type == kCFNumberSInt32Type; }

}  // namespace

CFNumberRef createNumber(std::int32_t value) { return createObject<KxCFNumber>(value); }

const std::int32_t* valueIfNumber(CFTypeRef object) {
  const CFObject& live = liveObject(object, "CFGetTypeID");
  return live.typeID() == typeids::kNumber ? &static_cast<const KxCFNumber&>(live).value : nullptr;
}

}  // namespace kx20::platform

// Only 32-bit integers are supported; other types make no number.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  if (valuePtr == nullptr) {
    kx20::platform::misuse("CFNumberCreate", "null value pointer");
  }
  if (!kx20::platform::isThirtyTwoBitType(type)) {
    return nullptr;
  }
  std::int32_t value = 0;
  std::memcpy(&value, valuePtr, sizeof value);
  return kx20::platform::createNumber(value);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  const auto& live =
      kx20::platform::liveObjectAs<KxCFNumber>(number, kx20::platform::typeids::kNumber, "CFNumberGetValue");
  if (valuePtr == nullptr) {
    kx20::platform::misuse("CFNumberGetValue", "null value pointer");
  }
  if (!kx20::platform::isThirtyTwoBitType(type)) {
    return false;
  }
  std::memcpy(valuePtr, &live.value, sizeof live.value);
  return true;
}

CFTypeID CFNumberGetTypeID() { return kx20::platform::typeids::kNumber; }
