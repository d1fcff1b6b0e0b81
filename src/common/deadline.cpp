#include "common/deadline.h"

namespace kx20 {

timespec timeLeft(MonotonicClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - MonotonicClock::now());
  if (left.count() <= 0) {
    return timespec{0, 0};
  }
  return timespec{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}

timespec sleepBefore(MonotonicClock::time_point deadline) { return timeLeft(deadline - kWakeEarly); }

}  // namespace kx20
