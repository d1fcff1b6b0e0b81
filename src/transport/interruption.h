// A host cancels a run with SIGINT, SIGTERM or SIGHUP. The handler only notes
// the signal; the run stops at its next safe point (after a run of the run
// loop, before a command goes out) by raising Interrupted.
#pragma once

#include <csignal>
#include <exception>

#include "common/error_code.h"

namespace kx20 {

// The stop signal that has come, 0 while none has. Written only by the signal
// handler, which also wakes the wait for the request line through its pipe
// (app/stop_signals.h): the only global state the tool keeps.
extern volatile std::sig_atomic_t stopSignal;

// Not a runtime error: the tag read's retries and the power observation,
// which catch those, let it through.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return errorName(ErrorCode::Interrupted); }
};

inline bool stopRequested() { return stopSignal != 0; }

// Where nothing is to be finished first: a stop signal ends the run here.
inline void stopIfRequested() {
  if (stopRequested()) {
    throw Interrupted();
  }
}

}  // namespace kx20
