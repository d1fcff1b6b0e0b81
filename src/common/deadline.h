// Waits bounded by a deadline on the monotonic clock, as ppoll takes them.
#pragma once

#include <time.h>

#include <chrono>

namespace kx20 {

using MonotonicClock = std::chrono::steady_clock;

// The time left until a deadline; zero once it has passed.
timespec timeLeft(MonotonicClock::time_point deadline);

}  // namespace kx20
