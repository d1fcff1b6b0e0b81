// How long the stand-in waits for a virtual device (a simulated reader): for
// its description while the devices are listed, and for its answer to an open,
// a report or a close. Connecting to a reader takes at most one of each.
#pragma once

#include <chrono>

namespace kx20 {

inline constexpr std::chrono::milliseconds kDescriptionTimeout{1000};
inline constexpr std::chrono::milliseconds kAnswerTimeout{1000};

}  // namespace kx20
