// How long a command exchange with the reader may take: the transport's own
// waits, which the account of each action's worst case is made of.
#pragma once

#include <chrono>

#include "common/virtual_device_waits.h"

namespace kx20 {

// Before each command: input left over from an earlier exchange is drained.
inline constexpr double kPreDrainSeconds = 0.1;
// The run loop runs in steps of this while an answer is awaited.
inline constexpr double kWaitStepSeconds = 0.05;
// How long an answer is awaited; the reader takes longer for an EPC write.
inline constexpr double kReplyTimeoutSeconds = 2.0;
inline constexpr double kWriteReplyTimeoutSeconds = 7.0;
// What finding and opening the reader may take: a virtual device's
// description and the answer to its open are each awaited to their timeout.
inline constexpr double kConnectSeconds = std::chrono::duration<double>(kDescriptionTimeout + kAnswerTimeout).count();

// How long an exchange waits for its answer. A reader answers its commands in
// order, so an answer may queue behind the last command of a run that was
// killed, which the reader may still be carrying out: that exchange waits for
// the longest command's deadline before its own.
enum class Patience { Own, BehindAnInterruptedRun };

}  // namespace kx20
