// Reference counting and type queries shared by every stand-in object.
#include "platform/cf/cf_registry.h"

CFTypeRef CFRetain(CFTypeRef object) {
  kx20::platform::retainObject(object);
  return object;
}

void CFRelease(CFTypeRef object) { kx20::platform::releaseObject(object); }

CFIndex CFGetRetainCount(CFTypeRef object) { return kx20::platform::retainCountOf(object); }

CFTypeID CFGetTypeID(CFTypeRef object) { return kx20::platform::liveObject(object, "CFGetTypeID").typeID(); }
