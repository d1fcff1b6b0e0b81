// Ownership of one CoreFoundation reference: released when the holder goes.
#pragma once

#include <utility>

#include "platform/apple_hid.h"

template <typename Ref>
class CFOwned {
 public:
  CFOwned() = default;
  // Takes over a reference the caller owns (from a Create or Copy call).
  explicit CFOwned(Ref ref) : ref_(ref) {}
  ~CFOwned() { reset(); }
  CFOwned(const CFOwned&) = delete;
  CFOwned& operator=(const CFOwned&) = delete;
  CFOwned(CFOwned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFOwned& operator=(CFOwned&& other) noexcept {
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
      CFRelease(ref_);
      ref_ = nullptr;
    }
  }

 private:
  Ref ref_ = nullptr;
};
