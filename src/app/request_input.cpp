#include "app/request_input.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/stop_signals.h"
#include "transport/interruption.h"

namespace kx20::app {
namespace {

// Without the stop signals' pipe the wait looks at the flag this often, so
// that a signal that came just before the wait still ends it.
constexpr int kFlagCheckMilliseconds = 100;

// Waits until standard input can be read (or has ended); false at a stop
// signal. The signal's pipe is polled beside standard input, so one that comes
// just before the wait ends it as surely as one during it.
bool awaitInput() {
  std::array<pollfd, 2> waited{{{STDIN_FILENO, POLLIN, 0}, {stopSignalDescriptor(), POLLIN, 0}}};
  const bool woken = waited[1].fd >= 0;
  const nfds_t count = woken ? 2 : 1;
  while (!stopRequested()) {
    waited[0].revents = 0;
    const int ready = ::poll(waited.data(), count, woken ? -1 : kFlagCheckMilliseconds);
    if (ready > 0 && waited[0].revents != 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // nothing more can come; the read says so
    }
  }
  return false;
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
