// Runs of the tool take turns at the reader: two runs at once would read each
// other's replies (a HID device hands every input report to every client).
// The lock is advisory and held from before the reader is looked for until
// the reader is released; other programs may still open the reader.
#pragma once

#include <chrono>

#include "common/unique_fd.h"
#include "host/places.h"

namespace kx20::app {

inline constexpr std::chrono::seconds kRunLockPatience{60};

class RunLock {
 public:
  // Waits, quietly, until no other run holds the lock; raises "hid_open_failed"
  // when one has held it for `patience`. A lock that cannot be had at all
  // (no access, something other than a file or directory at the place) does
  // not stop the run: one line on standard error says so.
  explicit RunLock(const host::LockPlace& place,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(kRunLockPatience));

  // Whether this run holds the lock.
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace kx20::app
