// Baseline: a program that only waits, once for each duration given in seconds,
// the way one run of the run loop waits when no report comes: ppoll up to a
// deadline on the steady clock. The tool's fixed waits without the tool.
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

void waitUntil(Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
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
