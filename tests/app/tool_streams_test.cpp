// A host may start the tool with a standard stream closed, or stop reading its
// output. The numbers 0 to 2 must then never go to a device connection (the
// result line or a diagnostic would reach the reader), and a result line that
// cannot be delivered is no success.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/action.h"
#include "common/error_code.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"
#include "support/virtual_device.h"

namespace {

using kx20::ErrorCode;
using kx20::testsupport::blockedInPoll;
using kx20::testsupport::catchesSignals;
using kx20::testsupport::eventually;
using kx20::testsupport::failure;
using kx20::testsupport::RunOptions;
using kx20::testsupport::RunResult;

const std::string kIdentify = kx20::testsupport::requestLine(kx20::Action::Identify) + "\n";

class ToolStreams : public ::testing::Test {
 protected:
  RunResult run(RunOptions options) {
    return kx20::testsupport::runTool(kIdentify, options.setEnv("KX20_SIM_DIR=" + dir_.path()));
  }

  // Nothing but opens, reports and closes crossed the device's socket.
  void expectOnlyHidMessages() const {
    for (const auto& message : device_.messages()) {
      EXPECT_TRUE(message.kind == 'O' || message.kind == 'W' || message.kind == 'C')
          << "a record of kind '" << message.kind << "' reached the device";
    }
  }

  kx20::testsupport::TempDir dir_;
  kx20::testsupport::VirtualDevice device_{dir_.path(), "kx20"};
};

TEST_F(ToolStreams, ClosedStdoutTouchesNoDevice) {
  const RunResult result = run(RunOptions().closeStdout());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(device_.acceptedConnections(), 0u);
}

TEST_F(ToolStreams, ClosedStderrKeepsDiagnosticsOffTheDevice) {
  // The device answers no command, so the run ends in ErrorCode::IdentifyFailed.
  const RunResult result = run(RunOptions().closeStderr());
  EXPECT_EQ(result.out, failure(ErrorCode::IdentifyFailed, false));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(device_.messages('W').empty());
  expectOnlyHidMessages();
}

TEST_F(ToolStreams, UnreadStdoutEndsInStatusOneNotASignal) {
  const RunResult result = run(RunOptions().unreadStdout().closeStdin());
  EXPECT_EQ(result.exitStatus, 1);
}

// A host may hold standard input open as long as it likes before it writes
// the request; a stop signal still ends the wait, with the line.
TEST_F(ToolStreams, AStopSignalEndsTheWaitForTheRequestLine) {
  const std::vector<int> stopSignals{SIGTERM, SIGINT, SIGHUP};
  for (const int signal : stopSignals) {
    std::vector<std::string> argv{"/usr/bin/env", "KX20_SIM_DIR=" + dir_.path()};
    const auto command = kx20::testsupport::toolCommand();
    argv.insert(argv.end(), command.begin(), command.end());
    kx20::testsupport::Child tool(argv, dir_ / "err");
    // Once it waits for the line: signalled before its handlers are in, it would die without one.
    ASSERT_TRUE(eventually([&] { return catchesSignals(tool.pid(), stopSignals) && blockedInPoll(tool.pid()); }));
    EXPECT_EQ(tool.signalAndWait(signal), 128 + signal);
    EXPECT_EQ(tool.readLine().value_or("") + "\n", failure(ErrorCode::Interrupted, false));
  }
  EXPECT_EQ(device_.acceptedConnections(), 0u);
}

}  // namespace
