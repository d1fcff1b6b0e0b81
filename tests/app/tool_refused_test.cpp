// kx20 over a virtual device that plays what macOS does when it keeps a run
// from the reader (no console session, another program's seizure) or when
// the reader goes during a send: the code stays, and standard error says why
// and what to change.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/action.h"
#include "common/error_code.h"
#include "support/child_process.h"
#include "support/reader_fixtures.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"
#include "support/virtual_device.h"
#include "transport/frame_codec.h"

namespace kx20 {
namespace {

using namespace testsupport;

const std::string kSizes = "KX20 HID input=64 output=64\n";
const std::string kNotAtTheScreen =
    "kx20: macOS lets only the user at the console, or root, use this reader, and this account has no session at "
    "the Mac's screen (an ssh login alone, or a daemon that is not root): log in there as this user, or run as root\n";
const std::string kWhoHoldsHidDevices =
    "ioreg -lw0 -r -c IOHIDLibUserClient | grep IOUserClientCreator names each program that has a HID device open";
// On Linux every account that opened a reader may use it, as root may on a Mac.
const std::string kSeizedBeforeMacOs13 =
    "kx20: another program may have taken the reader for itself (macOS 11 and 12 refuse a send so when a program "
    "seizes the reader): quit the program that uses it (" +
    kWhoHoldsHidDevices + "), then run again\n";
const std::string kSeized =
    "kx20: another program has taken the reader for itself (it opened it to seize it): quit that program, or have "
    "it let the reader go (" +
    kWhoHoldsHidDevices + "), then run again\n";
const std::string kGone = "kx20: the reader was disconnected\n";

struct KeptCase {
  const char* name;
  std::uint32_t openStatus;
  // From the answer to the Identify on, every report is answered so and no input comes.
  std::optional<DeviceAnswer> takenWith;
  ErrorCode code;
  std::string said;  // standard error
  bool closed;       // the device was left open and its connection whole, so the run's close reaches it
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

// The device answers the run's first report with the Identify's reply, and is
// taken from the run right after it.
void takenAfterTheIdentify(VirtualDevice& device, DeviceAnswer answer) {
  device.setWriteHook([&device, answer, answered = std::make_shared<bool>(false)](const Message&) {
    if (std::exchange(*answered, true)) {
      return std::vector<Bytes>{};
    }
    device.setWriteAnswer(answer);
    return std::vector<Bytes>{inputRecord(0, carryInReport(identifyReply(), 64))};
  });
}

class KeptFromTheReader : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptFromTheReader, TheCodeStaysAndStandardErrorSaysWhy) {
  const KeptCase& c = GetParam();
  const TempDir dir;
  DeviceSetup setup;
  setup.openAnswer = DeviceAnswer::withStatus(c.openStatus);
  VirtualDevice device(dir.path(), "kx20", setup);
  if (c.takenWith) {
    takenAfterTheIdentify(device, *c.takenWith);
  }
  const RunResult run =
      runTool(requestLine(Action::Inventory) + "\n", RunOptions().setEnv("KX20_SIM_DIR=" + dir.path()));
  EXPECT_EQ(run.out, failure(c.code, false));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, c.said);
  EXPECT_TRUE(device.waitForOpenConnections(0));
  EXPECT_EQ(device.messages('C').size(), c.closed ? 1u : 0u);
  // Taken during the run: the Identify's report, then the one refused.
  EXPECT_EQ(device.messages('W').size(), c.takenWith ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFromTheReader,
    ::testing::Values(
        KeptCase{"NoConsoleSession", 0xE00002C1, std::nullopt, ErrorCode::HidOpenFailed,
                 "IOHIDDeviceOpen status=0xe00002c1\n" + kNotAtTheScreen, false},
        KeptCase{"SeizedDuringTheRunBeforeMacOs13", 0, DeviceAnswer::withStatus(0xE00002E2), ErrorCode::HidSendFailed,
                 kSizes + kSeizedBeforeMacOs13, true},
        // Gone is what the removal tells, not a status: one without a removal gives its code.
        KeptCase{"UnpluggedAtTheSend", 0, DeviceAnswer::hangUp(), ErrorCode::HidSendFailed, kSizes + kGone, false},
        KeptCase{"OfflineWithoutARemoval", 0, DeviceAnswer::withStatus(0xE00002D7), ErrorCode::HidSendFailed,
                 kSizes + "kx20: the reader did not take a report (status 0xe00002d7): replug it\n", true},
        KeptCase{"SeizedBeforeTheRun", 0xE00002C5, std::nullopt, ErrorCode::HidOpenFailed,
                 "IOHIDDeviceOpen status=0xe00002c5\n" + kSeized, true},
        KeptCase{"SeizedDuringTheRun", 0, DeviceAnswer::withStatus(0xE00002C5), ErrorCode::HidSendFailed,
                 kSizes + kSeized, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20
