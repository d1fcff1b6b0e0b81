#include "app/request_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/stop_signals.h"
#include "transport/interruption.h"

namespace kx20::app {
namespace {

// Waits until standard input can be read (or has ended); false at a stop
// signal. The signals reach the handler only inside ppoll, so one that comes
// just before the wait still ends it.
bool awaitInput() {
  const sigset_t stops = stopSignalSet();
  sigset_t outside;
  sigprocmask(SIG_BLOCK, &stops, &outside);
  sigset_t whileWaiting = outside;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&stops, signal) == 1) {
      sigdelset(&whileWaiting, signal);
    }
  }
  bool readable = false;
  while (!stopRequested()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::ppoll(&input, 1, nullptr, &whileWaiting) > 0) {
      readable = true;
      break;
    }
    if (errno != EINTR) {
      break;  // nothing more can come; the read says so
    }
  }
  sigprocmask(SIG_SETMASK, &outside, nullptr);
  return readable || !stopRequested();
}

}  // namespace

RequestInput::int_type RequestInput::underflow() {
  while (awaitInput()) {
    const ssize_t got = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
    if (got > 0) {
      setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
      return traits_type::to_int_type(buffer_[0]);
    }
    if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return traits_type::eof();
}

}  // namespace kx20::app
