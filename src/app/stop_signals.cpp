#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "transport/interruption.h"

namespace kx20::app {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes one byte into: made once, before any handler is
// installed, and never drained, so that every later wait ends at once too.
int wakeReadEnd = -1;
int wakeWriteEnd = -1;

extern "C" void noteStopSignal(int signal) {
  const int savedErrno = errno;
  kx20::stopSignal = signal;
  if (wakeWriteEnd >= 0) {
    const char byte = 1;
    // A full pipe already wakes every wait.
    [[maybe_unused]] const ssize_t written = ::write(wakeWriteEnd, &byte, 1);
  }
  errno = savedErrno;
}

// Neither end blocks (the handler must never wait) or goes to a child.
void makeWakePipe() {
  int ends[2];
  if (::pipe(ends) != 0) {
    return;
  }
  for (const int fd : ends) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wakeReadEnd = ends[0];
  wakeWriteEnd = ends[1];
}

bool ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The three stop signals.
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

void catchStopSignals() {
  if (wakeReadEnd < 0) {
    makeWakePipe();
  }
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

int stopSignalDescriptor() { return wakeReadEnd; }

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
