// Waits bounded by a deadline on the monotonic clock, as ppoll takes them.
#pragma once

#include <time.h>

#include <chrono>

namespace kx20 {

using MonotonicClock = std::chrono::steady_clock;

// The deadline `seconds` from now: now for none above 0 (or NaN); anything
// over 1e9 s is as good as forever and is cut to it, so that it fits the clock.
MonotonicClock::time_point deadlineAfter(double seconds);

// The time left until a deadline; zero once it has passed.
timespec timeLeft(MonotonicClock::time_point deadline);

// A sleeping thread wakes a tenth to a few tenths of a millisecond after its
// timeout, so a wait that must end on its deadline sleeps until this long before
// it and then looks at the clock until it has come.
constexpr std::chrono::microseconds kWakeEarly{250};

// How long to sleep on the way to a deadline: until kWakeEarly before it, then
// not at all.
timespec sleepBefore(MonotonicClock::time_point deadline);

}  // namespace kx20
