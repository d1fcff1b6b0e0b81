// Baseline: a program that only waits, once for each duration given in seconds,
// the way one run of the run loop waits when no report comes: ppoll until just
// before a deadline on the steady clock, then looks at the clock until it has
// come. The tool's fixed waits without the tool.
#include <poll.h>

#include <chrono>
#include <cstdlib>

#include "common/deadline.h"

namespace {

using Clock = kx20::MonotonicClock;

void waitUntil(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    const timespec timeout = kx20::sleepBefore(deadline);
    ::ppoll(nullptr, 0, &timeout, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::chrono::duration<double> seconds(std::strtod(argv[i], nullptr));
    waitUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds));
  }
  return 0;
}
