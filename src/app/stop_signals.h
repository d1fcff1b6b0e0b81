// The host's way to cancel a run: SIGINT, SIGTERM or SIGHUP. From the start of
// the run they no longer end the process at once: the run stops at its next
// safe point with interrupted (having put the reader's mode back when a
// write had changed it), writes its line, and only then ends by the same
// signal. A signal the tool was started with ignored stays ignored.
#pragma once

#include <signal.h>

namespace kx20::app {

// Installs the handler that notes a stop signal, for each one not ignored.
void catchStopSignals();

// A descriptor that polls readable once a stop signal has been caught, so that
// a wait that polls it ends at the signal, however close to the wait's start it
// came; -1 when there is none (catchStopSignals not called, or no pipe to be had).
int stopSignalDescriptor();

// While one lives, stop signals wait instead of reaching the handler: what it
// guards (connecting to the reader) is not cut short; they arrive when it ends.
class StopSignalsHeldBack {
 public:
  StopSignalsHeldBack();
  ~StopSignalsHeldBack();
  StopSignalsHeldBack(const StopSignalsHeldBack&) = delete;
  StopSignalsHeldBack& operator=(const StopSignalsHeldBack&) = delete;

 private:
  sigset_t previousMask_{};
};

// Ends the process by the stop signal that interrupted the run, as if it had
// never been caught, so that the host sees the signal it sent.
[[noreturn]] void endByStopSignal();

}  // namespace kx20::app
