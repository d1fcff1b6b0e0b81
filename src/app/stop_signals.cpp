#include "app/stop_signals.h"

#include <cstdlib>

#include "transport/interruption.h"

namespace kx20::app {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteStopSignal(int signal) { kx20::stopSignal = signal; }

bool ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

void catchStopSignals() {
  for (const int signal : kStopSignals) {
    if (ignored(signal)) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

StopSignalsHeldBack::StopSignalsHeldBack() {
  const sigset_t set = stopSignalSet();
  sigprocmask(SIG_BLOCK, &set, &previousMask_);
}

StopSignalsHeldBack::~StopSignalsHeldBack() { sigprocmask(SIG_SETMASK, &previousMask_, nullptr); }

void endByStopSignal() {
  const int signal = kx20::stopSignal;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action of a stop signal ends the process
}

}  // namespace kx20::app
