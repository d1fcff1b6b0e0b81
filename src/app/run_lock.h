// Runs of the tool take turns at a reader: two runs at once would read each
// other's replies (a HID device hands every input report to every client).
// The lock is advisory, one per reader (a lock file, or the reader's device
// node itself), and held from before the reader is opened until it is
// released; runs on other readers go on beside it, and other programs may
// still open the reader.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"
#include "host/places.h"

namespace kx20::app {

inline constexpr std::chrono::seconds kRunLockPatience{60};

// A run's waits for other runs (the reader's turn, the earlier release's, a
// note's writer) share one patience, so that together they last no longer
// than one: each gets what is left of it.
class SharedPatience {
 public:
  explicit SharedPatience(std::chrono::milliseconds total = std::chrono::milliseconds(kRunLockPatience))
      : end_(std::chrono::steady_clock::now() + total) {}

  // What is left, to the millisecond above; zero once it is spent.
  std::chrono::milliseconds left() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// Waits while the run of the stamp (host/processes.h) runs, as for the
// reader's turn: true once it has ended; false when whether it runs cannot be
// told. Raises hid_open_failed, saying that it left `what`, once it has run
// for `patience`, and stops at a stop signal.
bool awaitEndOf(const std::string& stamp, const std::string& what,
                std::chrono::milliseconds patience = std::chrono::milliseconds(kRunLockPatience));

class RunLock {
 public:
  // Waits until no other run holds the lock, quietly for a run of the tool
  // (anything else that holds it is named at once, where the platform tells);
  // raises hid_open_failed, naming the holder, when one has held it for
  // `patience`. A lock that cannot be had at all (no access to the lock file,
  // something else at its place) does not stop the run: one line on standard
  // error says so. A device node that cannot
  // be opened is not held, quietly: the reader's own open then fails and says
  // why.
  explicit RunLock(const host::LockPlace& place,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(kRunLockPatience));

  // Whether this run holds the lock.
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace kx20::app
