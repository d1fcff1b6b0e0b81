/*
 * Turns seconds into a fixed monotonic deadline, and a deadline back into the timespec still to
 * wait.
 */
#include "common/deadline.h"

#include <algorithm>
#include <cmath>

namespace kx20 {
namespace {

constexpr double kLongest = 1e9;

}  // namespace

MonotonicClock::time_point deadlineAfter(double seconds) {
  // NaN is tested first, since clamp would pass it on to the integer cast.
  const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongest);
  return MonotonicClock::now() +
         std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::duration<double>(bounded));
}

timespec timeLeft(MonotonicClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - MonotonicClock::now());
  if (left.count() <= 0) {
    return timespec{0, 0};
  }
  // 1.5 s left gives {1, 500000000}.
  return timespec{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}

// With 200 microseconds left, the earlier deadline has already passed, giving zero.
timespec sleepBefore(MonotonicClock::time_point deadline) { return timeLeft(deadline - kWakeEarly); }

}  // namespace kx20
