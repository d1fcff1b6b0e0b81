// The one account of how long each action may take: its worst case, and the
// bound from a stop signal to its line, both also for a run that first puts
// back the mode of a killed write. Made of the constants the code waits by
// (the transport's deadlines and steps, the settle pause, the retries, the
// lock), so that a change of one changes every figure; the README, kx20(1),
// the host examples and the campaign are held to it by a test.
#pragma once

#include "app/run_lock.h"
#include "common/action.h"
#include "executor/epc_write.h"
#include "executor/tag.h"
#include "transport/exchange_timing.h"

namespace kx20::app::timing {

// An exchange whose answer never comes: the drain, the deadline, and the step
// of the wait that passes it.
inline constexpr double kUnanswered = kPreDrainSeconds + kReplyTimeoutSeconds + kWaitStepSeconds;
inline constexpr double kUnansweredWrite = kPreDrainSeconds + kWriteReplyTimeoutSeconds + kWaitStepSeconds;
// The first Identify after a killed write queues behind that run's last
// command, which may be an EPC write.
inline constexpr double kIdentifyBehindAKilledRun = kUnanswered + kWriteReplyTimeoutSeconds;
inline constexpr double kLockWaitSeconds = static_cast<double>(kRunLockPatience.count());

// A tag check that never trusts a late answer: its reads, and each time an
// Identify and the reads again.
inline constexpr int kTagCheckExchanges =
    macos::kTagReadAttempts + macos::kReadsAfterIdentify * (1 + macos::kTagReadAttempts);

// The exchanges each action makes at most, besides the EPC write itself.
constexpr int worstExchanges(Action action) {
  switch (action) {
    case Action::Identify:  // the Identify, and the power it may observe
    case Action::GetPower:  // the Identify, the power read
      return 2;
    case Action::SetPower:  // the Identify, read, write, read back
      return 4;
    case Action::Inventory:  // the Identify, the tag check
      return 1 + kTagCheckExchanges;
    case Action::Write:  // the Identify, the mode read and switch, the tag check, the verify reads, the restore, its
                         // read-back
      return 3 + kTagCheckExchanges + macos::kTagReadAttempts + 2;
  }
  return 0;
}

constexpr bool writesTheEpc(Action action) { return action == Action::Write; }

// What settling a killed write's note adds: the longer Identify, the mode
// read, and the mode written and read back.
inline constexpr int kRecoveryExchanges = 3;
inline constexpr double kRecoveryExtra = kIdentifyBehindAKilledRun - kUnanswered + kRecoveryExchanges * kUnanswered;

constexpr double worstCase(Action action) {
  const double writing = writesTheEpc(action) ? kUnansweredWrite + 2 * macos::kSettleSeconds : 0.0;
  return kConnectSeconds + worstExchanges(action) * kUnanswered + writing;
}

constexpr double worstCaseAfterAKilledWrite(Action action) { return worstCase(action) + kRecoveryExtra; }

// A stop is honoured at the first check after connecting (the drain of the
// first exchange); a write's stop that comes just after its write command went
// out waits for that answer, the pause after it, and the restore.
constexpr double stopToLine(Action action) {
  return writesTheEpc(action) ? kWriteReplyTimeoutSeconds + kWaitStepSeconds + macos::kSettleSeconds + kUnanswered
                              : kConnectSeconds + kPreDrainSeconds;
}

// A killed write's recovery is not cut: connecting, the Identify behind the
// killed run, the mode read, put back and read back.
constexpr double stopToLineAfterAKilledWrite(Action action) {
  const double recovery = kConnectSeconds + kIdentifyBehindAKilledRun + kRecoveryExchanges * kUnanswered;
  return recovery > stopToLine(action) ? recovery : stopToLine(action);
}

// Figures as the tables write them: up to the next tenth of a second.
constexpr double tenthsUp(double seconds) {
  const double tenths = seconds * 10;
  const auto whole = static_cast<long long>(tenths);
  return static_cast<double>(tenths - static_cast<double>(whole) > 1e-6 ? whole + 1 : whole) / 10;
}

static_assert(kTagCheckExchanges == 11, "three reads, and twice an Identify and three reads again");
static_assert(kIdentifyBehindAKilledRun > kUnansweredWrite, "the Identify outwaits the longest command before it");

}  // namespace kx20::app::timing
