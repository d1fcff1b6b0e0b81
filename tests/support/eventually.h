// Waiting for a condition that another thread or process brings about, in
// short steps, so that a test acts on the event it means, not on a guess at
// how long it takes.
#pragma once

#include <chrono>
#include <thread>

namespace kx20::testsupport {

// Waits until the condition holds; false when it has not within the timeout.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kx20::testsupport
