// The common part of every object the CoreFoundation stand-in hands out: its
// type. Retain counts and lifetimes are kept by the object registry.
#pragma once

#include "hid_api/core_foundation.h"

namespace kx20::platform {

// Type IDs, distinct for every kind of object; the values mean nothing else.
namespace typeids {
inline constexpr CFTypeID kString = 7;
inline constexpr CFTypeID kDictionary = 18;
inline constexpr CFTypeID kSet = 17;
inline constexpr CFTypeID kNumber = 22;
inline constexpr CFTypeID kRunLoop = 43;
inline constexpr CFTypeID kHIDManager = 70;
inline constexpr CFTypeID kHIDDevice = 71;
}  // namespace typeids

class CFObject {
 public:
  explicit CFObject(CFTypeID typeID) : typeID_(typeID) {}
  virtual ~CFObject() = default;
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;

  CFTypeID typeID() const { return typeID_; }

 private:
  const CFTypeID typeID_;
};

// A misuse that would crash on macOS (a null or dead reference, a wrong type):
// stop loudly instead of carrying on with a hidden bug.
[[noreturn]] void misuse(const char* function, const char* what);

}  // namespace kx20::platform
