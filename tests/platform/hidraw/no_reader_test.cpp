// The tool on a machine without a reader: with no virtual devices asked for, it
// looks at the kernel's hidraw devices and finds nothing to talk to.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/action.h"
#include "common/error_code.h"
#include "platform/hidraw/hidraw_source.h"
#include "support/child_process.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/tool_runner.h"

namespace kx20::platform {
namespace {

// Runs the tool with the request on its standard input and KX20_SIM_DIR removed from its environment.
testsupport::RunResult runToolWithoutSimulator(const std::string& request) {
  return testsupport::runTool(request,
                              testsupport::RunOptions().unsetEnv("KX20_SIM_DIR").timeout(std::chrono::seconds(30)));
}

bool readerAttached() {
  for (const auto& device : HidrawSource("/sys", "/dev").enumerate()) {
    const auto& properties = device->properties();
    const auto vendor = properties.find(kIOHIDVendorIDKey);
    const auto product = properties.find(kIOHIDProductIDKey);
    if (vendor != properties.end() && product != properties.end() && vendor->second == PropertyValue{0x1A86} &&
        product->second == PropertyValue{0xE010}) {
      return true;
    }
  }
  return false;
}

TEST(ToolWithoutReader, ReportsDisconnected) {
  if (readerAttached()) {
    GTEST_SKIP() << "a reader is attached to this machine";
  }
  const auto run = runToolWithoutSimulator(testsupport::requestLine(Action::Identify) + "\n");
  EXPECT_EQ(run.out, testsupport::failure(ErrorCode::Disconnected, false));
  EXPECT_EQ(run.exitStatus, 1);
}

}  // namespace
}  // namespace kx20::platform
