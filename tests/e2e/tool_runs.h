// kx20 run against a Simulator as a host runs it: the request lines of each
// action, the result lines a host expects, and one run of the tool.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/action.h"
#include "support/child_process.h"
#include "support/reader_fixtures.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/simulator.h"
#include "support/tool_runner.h"

namespace kx20::e2e {

inline const std::string kDevice = testsupport::kIdentity;
inline const std::string kEpc = "300833B2DDD9014000000001";
inline const std::string kNewEpc = "300833B2DDD9014000000002";
inline const std::string kSizes64 = "KX20 HID input=64 output=64\n";
inline const std::string kUnplugged = "kx20: the reader was disconnected\n";

using testsupport::failure;
using testsupport::member;
using testsupport::requestLine;
using testsupport::SimState;
using testsupport::Simulator;
using testsupport::success;

inline std::string identify() { return requestLine(Action::Identify); }
inline std::string inventory() { return requestLine(Action::Inventory); }
inline std::string observe(const std::string& device) {
  return requestLine(Action::Identify, member("observePowerOf", device));
}
inline std::string getPower(const std::string& device = kDevice) {
  return requestLine(Action::GetPower, member("device", device));
}
inline std::string setPower(const std::string& power, const std::string& device = kDevice) {
  return requestLine(Action::SetPower, member("device", device) + "," + member("power", power));
}
inline std::string write(const std::string& expected, const std::string& epc, const std::string& device = kDevice) {
  return requestLine(Action::Write,
                     member("device", device) + "," + member("expected", expected) + "," + member("epc", epc));
}

inline testsupport::RunOptions toolOptions(const Simulator& sim) {
  using namespace std::chrono_literals;
  return testsupport::RunOptions()
      .setEnv("KX20_SIM_DIR=" + sim.dir())
      .setEnv("KX20_STATE_DIR=" + sim.stateDir())
      .timeout(30s);
}

inline testsupport::RunResult runTool(const Simulator& sim, const std::string& request) {
  return testsupport::runTool(request + "\n", toolOptions(sim));
}

// Runs the request and checks all a host sees of the run.
inline void expectRun(const Simulator& sim, const std::string& request, const std::string& line,
                      const std::string& diagnostics = kSizes64) {
  const testsupport::RunResult run = runTool(sim, request);
  EXPECT_EQ(run.out, line) << request;
  EXPECT_EQ(run.exitStatus, line.rfind("{\"ok\":true", 0) == 0 ? 0 : 1) << request;
  EXPECT_EQ(run.err, diagnostics) << request;
}

// A write killed by SIGKILL once its write command has gone out (armed to take
// its time), run as argv with the options; its exit status.
inline int killWriteOnceItIsOut(Simulator& sim, const testsupport::RunOptions& options,
                                const std::vector<std::string>& argv = testsupport::toolCommand()) {
  testsupport::RunningProgram killed(argv, write(kEpc, kNewEpc) + "\n", options);
  EXPECT_TRUE(sim.awaitLog("command writeepc"));
  ::kill(killed.pid(), SIGKILL);
  return killed.finish().exitStatus;
}
inline int killWriteOnceItIsOut(Simulator& sim) { return killWriteOnceItIsOut(sim, toolOptions(sim)); }

}  // namespace kx20::e2e
