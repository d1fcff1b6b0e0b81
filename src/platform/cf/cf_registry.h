// Book-keeping of every live CoreFoundation stand-in object: who owns it, its
// retain count, and the immortal objects (constant strings, run loops) that
// retain and release leave alone.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/cf/cf_object.h"

namespace kx20::platform {

// Takes ownership of a new object and gives it a retain count of 1.
const CFObject* adoptObject(std::unique_ptr<CFObject> object);

// Creates an object of type T and returns it with a retain count of 1 (Create rule).
template <typename T, typename... Args>
T* createObject(Args&&... args) {
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  T* const created = object.get();
  adoptObject(std::move(object));
  return created;
}

// The object behind a reference; aborts when it is null or not alive.
const CFObject& liveObject(CFTypeRef ref, const char* function);

// The object behind a reference as T, after checking it is alive and of T's type.
template <typename T>
T& liveObjectAs(const void* ref, CFTypeID typeID, const char* function) {
  const CFObject& object = liveObject(ref, function);
  if (object.typeID() != typeID) {
    misuse(function, "object of the wrong type");
  }
  return const_cast<T&>(static_cast<const T&>(object));
}

void retainObject(CFTypeRef ref);
void releaseObject(CFTypeRef ref);
CFIndex retainCountOf(CFTypeRef ref);
// Retains the object only if it is still alive; for holders that keep no reference.
bool retainIfAlive(CFTypeRef ref);

// An immortal object that the registry does not own (a thread's run loop).
void addImmortal(const CFObject* object);
void removeImmortal(const CFObject* object);

// The one immortal object for a key, made by `make` on first use and owned by the registry.
const CFObject& constantObject(std::string_view key, const std::function<std::unique_ptr<CFObject>()>& make);

}  // namespace kx20::platform
