// Prints, as one JSON object, the tables the documentation and the host
// examples copy: every error code, every action, each action's worst case and
// stop bound from the timing account (both also after a killed write), the
// reader's USB identity, which the udev rule copies, and the figures the
// documentation repeats: the power levels the tool sets and a reader reports,
// what the recovery of a killed write adds, and the simulator's longest socket
// path where it is built.
#include <cstdio>
#include <string>

#include "app/timing_account.h"
#include "common/action.h"
#include "common/error_code.h"
#include "common/reader_ids.h"
#include "protocol/configure_power.h"
#include "protocol/read_power.h"
#include "sim_figures.h"

int main() {
  namespace timing = kx20::app::timing;
  std::string codes;
  for (std::size_t i = 0; i < kx20::kErrorCodeCount; ++i) {
    codes += std::string(i ? "," : "") + "\"" + kx20::errorName(static_cast<kx20::ErrorCode>(i)) + "\"";
  }
  std::string actions;
  std::string timings;
  for (std::size_t i = 0; i < kx20::kActionCount; ++i) {
    const auto action = static_cast<kx20::Action>(i);
    const std::string name = std::string("\"") + kx20::actionName(action) + "\"";
    actions += (i ? "," : "") + name;
    char row[160];
    std::snprintf(
        row, sizeof row, "%s%s:[%.1f,%.1f,%.1f,%.1f]", i ? "," : "", name.c_str(),
        timing::tenthsUp(timing::worstCase(action)), timing::tenthsUp(timing::worstCaseAfterAKilledWrite(action)),
        timing::tenthsUp(timing::stopToLine(action)), timing::tenthsUp(timing::stopToLineAfterAKilledWrite(action)));
    timings += row;
  }
  std::printf(
      "{\"codes\":[%s],\"actions\":[%s],\"timings\":{%s},\"lockWait\":%.0f,\"replyTimeoutMs\":%.0f,"
      "\"writeReplyTimeoutMs\":%.0f,\"vendorId\":\"%04x\",\"productId\":\"%04x\",\"maxSettablePower\":%d,"
      "\"maxReportedPower\":%d,\"identifyBehindAKilledRun\":%.2f,\"recoveryExchanges\":%.2f%s}\n",
      codes.c_str(), actions.c_str(), timings.c_str(), timing::kLockWaitSeconds, kx20::kReplyTimeoutSeconds * 1000,
      kx20::kWriteReplyTimeoutSeconds * 1000, static_cast<unsigned>(kx20::kVendorId),
      static_cast<unsigned>(kx20::kProductId), kx20::kMaxSettablePower, static_cast<int>(kx20::kMaxReportedPower),
      timing::kIdentifyBehindAKilledRun, timing::kRecoveryExchanges * timing::kUnanswered, simFigures().c_str());
}
