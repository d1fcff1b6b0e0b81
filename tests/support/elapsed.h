// How long since a moment, in seconds, for the tests that bound a wait and the
// runner that measures a child's run.
#pragma once

#include <chrono>

namespace kx20::testsupport {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kx20::testsupport
