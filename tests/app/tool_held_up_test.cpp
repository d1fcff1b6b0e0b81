// A host may hold the tool still (a debugger, a job stopped in a shell) while
// the reader answers: what came in the meantime is the run's, although its
// deadline passed before the run went on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/action.h"
#include "common/virtual_device_waits.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/reader_fixtures.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"
#include "support/virtual_device.h"
#include "transport/frame_codec.h"

namespace kx20 {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// The reader acknowledges the Identify's report, and answers it, only once the
// run stands still; the run goes on after the acknowledgement's deadline.
TEST(ToolHeldUp, TakesTheAcknowledgementThatCameWhileItStoodStill) {
  const TempDir dir;
  DeviceSetup setup;
  setup.writeAnswer = DeviceAnswer::silent();
  VirtualDevice device(dir.path(), "kx20", setup);
  std::promise<void> stopped;
  device.setWriteHook([held = stopped.get_future().share()](const Message&) {
    held.wait_for(10s);
    return std::vector<Bytes>{statusRecord(0), inputRecord(0, carryInReport(identifyReply(), 64))};
  });

  RunningProgram tool =
      startTool(requestLine(Action::Identify) + "\n", RunOptions().setEnv("KX20_SIM_DIR=" + dir.path()));
  ASSERT_TRUE(eventually([&] { return !device.messages('W').empty(); }));
  ASSERT_EQ(::kill(tool.pid(), SIGSTOP), 0);
  const bool stoodStill = eventually([&] { return isStopped(tool.pid()); });
  stopped.set_value();
  ASSERT_TRUE(stoodStill);
  std::this_thread::sleep_for(kAnswerTimeout + 500ms);
  ASSERT_EQ(::kill(tool.pid(), SIGCONT), 0);
  const RunResult run = tool.finish();
  EXPECT_EQ(run.out, success(kIdentity, ""));
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
}  // namespace kx20
