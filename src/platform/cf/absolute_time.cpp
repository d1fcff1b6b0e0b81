#include <chrono>

#include "hid_api/core_foundation.h"

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, CoreFoundation's epoch.
constexpr double kSecondsFromUnixEpoch = 978307200.0;

}  // namespace

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceUnixEpoch).count() - kSecondsFromUnixEpoch;
}
