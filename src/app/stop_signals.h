// The host's way to cancel a run: SIGINT, SIGTERM or SIGHUP. Once the reader
// is about to be connected they no longer end the process at once: the run
// stops at its next safe point with "interrupted", puts the reader's mode
// back, writes its line, and only then ends by the same signal. Before that
// point they end the tool as they always have; a signal the tool was started
// with ignored stays ignored.
#pragma once

#include <signal.h>

namespace kx20::app {

class StopSignals {
 public:
  // Holds the three signals back, so that one arriving while the reader is
  // connected waits for the handler instead of ending the process.
  StopSignals();
  // Lets held-back signals through with whatever action they have by then.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Installs the handler for each signal that is not ignored, then lets them through.
  void catchFromNowOn();

 private:
  sigset_t previousMask_{};
};

// Ends the process by the stop signal that interrupted the run, as if it had
// never been caught, so that the host sees the signal it sent.
[[noreturn]] void endByStopSignal();

}  // namespace kx20::app
