// The write promise and the deadlines when the reader stops taking reports
// (kx20-sim's fault hang: a report is never taken, as by a reader whose USB
// endpoint hung): the send fails at its exchange's deadline, a stop signal
// still ends the run within its bound, and a write's mode, which the restore
// could not put back, is put back by the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/error_code.h"
#include "support/child_process.h"
#include "support/elapsed.h"
#include "support/simulator.h"
#include "tool_runs.h"
#include "transport/exchange_timing.h"

namespace kx20::e2e {
namespace {

using testsupport::RunningProgram;
using testsupport::RunResult;
using testsupport::secondsSince;

// What a loaded machine may add to a bound.
constexpr double kSlack = 1.5;

struct NotTakenCase {
  const char* name;
  std::string request;
  const char* command;      // the one whose report the reader does not take
  std::optional<int> stop;  // a signal right after that report came
  std::string line;
  double bound;                // from that report (or the signal) to the line
  bool modeLeftForTheNextRun;  // the write had switched the mode, which the restore could not put back
};

void PrintTo(const NotTakenCase& c, std::ostream* os) { *os << c.name; }

class ReportNotTaken : public ::testing::TestWithParam<NotTakenCase> {};

TEST_P(ReportNotTaken, EndsTheRunWithinItsBound) {
  const NotTakenCase& c = GetParam();
  Simulator sim({"--mode", "1", "--verbose"});
  ASSERT_EQ(sim.command(std::string("fault ") + c.command + " hang"), "ok");
  RunningProgram tool = testsupport::startTool(c.request + "\n", toolOptions(sim));
  ASSERT_TRUE(sim.awaitLog(std::string("fault hang ") + c.command));
  const auto moment = std::chrono::steady_clock::now();
  if (c.stop) {
    ::kill(tool.pid(), *c.stop);
  }
  const RunResult run = tool.finish();
  EXPECT_LE(secondsSince(moment), c.bound + kSlack);
  EXPECT_EQ(run.out, c.line);
  EXPECT_EQ(run.exitStatus, c.line == failure(ErrorCode::Interrupted, false) ? 128 + *c.stop : 1);
  EXPECT_NE(run.err.find(kSizes64), std::string::npos) << run.err;
  if (!c.stop || c.modeLeftForTheNextRun) {
    const std::string seconds = c.command == std::string("writeepc") ? "7" : "2";
    EXPECT_NE(run.err.find("kx20: the reader took no report for " + seconds + " s: replug it\n"), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(sim.state().mode, c.modeLeftForTheNextRun ? 0 : 1);
  EXPECT_EQ(sim.state().tag, kEpc);  // a report not taken carries nothing out
  // The reader is replugged: the next run takes it, and puts back any mode left.
  EXPECT_EQ(runTool(sim, identify()).out, success(kDevice, ""));
  EXPECT_EQ(sim.state().mode, 1);
}

constexpr double kToItsDeadline = kReplyTimeoutSeconds + kWaitStepSeconds;
constexpr double kWriteToItsDeadline = kWriteReplyTimeoutSeconds + kWaitStepSeconds;
// The restore's exchange, whose report is not taken either.
constexpr double kRestore = kPreDrainSeconds + kReplyTimeoutSeconds + kWaitStepSeconds;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNotTaken,
    ::testing::Values(NotTakenCase{"Identify", identify(), "identify", std::nullopt,
                                   failure(ErrorCode::HidSendFailed, false), kToItsDeadline, false},
                      // A stop cuts into the send's wait as into the reply's.
                      NotTakenCase{"IdentifyStopped", identify(), "identify", SIGTERM,
                                   failure(ErrorCode::Interrupted, false), kWaitStepSeconds, false},
                      NotTakenCase{"Write", write(kEpc, kNewEpc), "writeepc", std::nullopt,
                                   failure(ErrorCode::RestoreFailed, true), kWriteToItsDeadline + kRestore, true},
                      // The write command went out: its send is waited out, then the restore's.
                      NotTakenCase{"WriteStopped", write(kEpc, kNewEpc), "writeepc", SIGTERM,
                                   failure(ErrorCode::RestoreFailed, true), kWriteToItsDeadline + kRestore, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::e2e
