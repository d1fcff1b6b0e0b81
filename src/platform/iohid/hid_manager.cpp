// The stand-in's IOHIDManager: a matching dictionary, and the devices that
// satisfy it, found afresh each time the device set is copied.
#include <optional>

#include "hid_api/cf_ref.h"
#include "platform/cf/cf_dictionary.h"
#include "platform/cf/cf_registry.h"
#include "platform/cf/cf_set.h"
#include "platform/iohid/device_matching.h"
#include "platform/iohid/hid_device.h"
#include "platform/sources/device_sources.h"

struct KxIOHIDManager final : kx20::platform::CFObject {
  KxIOHIDManager() : CFObject(kx20::platform::typeids::kHIDManager) {}

  // Unset until the first IOHIDManagerSetDeviceMatching; a null dictionary there matches every device.
  std::optional<kx20::platform::CFRef<CFDictionaryRef>> matching;
};

namespace kx20::platform {
namespace {

KxIOHIDManager& liveManager(IOHIDManagerRef manager, const char* function) {
  return liveObjectAs<KxIOHIDManager>(manager, typeids::kHIDManager, function);
}

bool wanted(const KxIOHIDManager& manager, const DeviceConnection& connection) {
  const CFDictionaryRef matching = manager.matching->get();
  return matching == nullptr || matches(liveDictionary(matching, "IOHIDManagerCopyDevices"), connection.properties());
}

}  // namespace
}  // namespace kx20::platform

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef, IOOptionBits) {
  return kx20::platform::createObject<KxIOHIDManager>();
}

void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching) {
  using kx20::platform::CFRef;
  auto& live = kx20::platform::liveManager(manager, "IOHIDManagerSetDeviceMatching");
  live.matching = matching == nullptr ? CFRef<CFDictionaryRef>() : CFRef<CFDictionaryRef>::retain(matching);
}

CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager) {
  using kx20::platform::CFRef;
  const auto& live = kx20::platform::liveManager(manager, "IOHIDManagerCopyDevices");
  if (!live.matching) {
    return nullptr;
  }
  std::vector<CFRef<IOHIDDeviceRef>> found;
  for (auto& connection : kx20::platform::makeDeviceSource()->enumerate()) {
    // A device that does not match is closed here, when its connection goes.
    if (kx20::platform::wanted(live, *connection)) {
      found.push_back(CFRef<IOHIDDeviceRef>::adopt(kx20::platform::createDevice(std::move(connection))));
    }
  }
  if (found.empty()) {
    return nullptr;
  }
  std::vector<CFTypeRef> members;
  for (const auto& device : found) {
    members.push_back(device.get());
  }
  return kx20::platform::createSet(members);
}
