// One owned CoreFoundation reference, released when the holder goes. Header
// only and written against the API alone, so that it serves the stand-in's own
// objects and the transport over the real frameworks alike.
#pragma once

#include <utility>

#include "hid_api/apple_hid.h"

namespace kx20::platform {

template <typename Ref>
class CFRef {
 public:
  CFRef() = default;
  // Takes over a reference that is already owned (from a Create call).
  static CFRef adopt(Ref ref) { return CFRef(ref); }
  // Adds a reference of its own.
  static CFRef retain(Ref ref) {
    CFRetain(ref);
    return CFRef(ref);
  }
  ~CFRef() { reset(); }
  CFRef(const CFRef&) = delete;
  CFRef& operator=(const CFRef&) = delete;
  CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFRef& operator=(CFRef&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset() {
    if (ref_ != nullptr) {
      CFRelease(std::exchange(ref_, nullptr));
    }
  }

 private:
  explicit CFRef(Ref ref) : ref_(ref) {}
  Ref ref_ = nullptr;
};

}  // namespace kx20::platform
