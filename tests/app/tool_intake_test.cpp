// The tool itself, run as a child process with no reader attached: a request
// that passes the intake ends in ErrorCode::Disconnected (and a line on what
// the device folder held), one refused there in ErrorCode::InvalidRequest, and
// nothing else appears on either output.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "common/action.h"
#include "common/error_code.h"
#include "support/child_process.h"
#include "support/request_lines.h"
#include "support/result_lines.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace {

using kx20::Action;
using kx20::ErrorCode;
using kx20::testsupport::actionMember;
using kx20::testsupport::failure;
using kx20::testsupport::padded;
using kx20::testsupport::quoted;
using kx20::testsupport::requestLine;
using kx20::testsupport::RunResult;

constexpr auto kRunLimit = std::chrono::seconds(30);

enum class Stdin { Given, Closed };

class ToolIntake : public ::testing::Test {
 protected:
  RunResult runTool(const std::string& input, const std::vector<std::string>& args = {},
                    Stdin stdinMode = Stdin::Given) const {
    auto options = kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + emptyDeviceDir_.path()).timeout(kRunLimit);
    if (stdinMode == Stdin::Closed) {
      options.closeStdin();
    }
    return kx20::testsupport::runTool(input, options, args);
  }

  // What a run that found no reader says of the folder it searched, first, and of the devices.
  std::string noReaderLine() const {
    return "kx20: no reader in KX20_SIM_DIR=" + emptyDeviceDir_.path() +
           ": it holds no simulator's socket (NAME.sock)\n"
           "kx20: no device of the reader's maker (USB vendor 0x1a86) is attached\n";
  }

 private:
  // An empty directory of virtual devices, so that no reader can be found.
  const kx20::testsupport::TempDir emptyDeviceDir_;
};

const std::string kDisconnected = failure(ErrorCode::Disconnected, false);
const std::string kRefused = failure(ErrorCode::InvalidRequest, false);

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string expected;
};

class ToolIntakeTable : public ToolIntake, public ::testing::WithParamInterface<Case> {};

TEST_P(ToolIntakeTable, OneErrorLineOnStdoutNothingOnStderr) {
  const RunResult outcome = runTool(GetParam().input);
  EXPECT_EQ(outcome.out, GetParam().expected);
  EXPECT_EQ(outcome.err, GetParam().expected == kDisconnected ? noReaderLine() : "");
  EXPECT_EQ(outcome.exitStatus, 1);
}

const std::string kIdentify = requestLine(Action::Identify);

INSTANTIATE_TEST_SUITE_P(
    Requests, ToolIntakeTable,
    ::testing::Values(
        Case{"Identify", kIdentify + "\n", kDisconnected}, Case{"WithoutNewline", kIdentify, kDisconnected},
        Case{"EmptyInput", "", kRefused}, Case{"EmptyFirstLine", "\n" + kIdentify + "\n", kRefused},
        Case{"SecondLineIgnored",
             R"({"action":"Identify"})"
             "\n" +
                 kIdentify + "\n",
             kRefused},
        Case{"InvalidSecondLineIgnored", kIdentify + "\n{\"action\":\n", kDisconnected},
        Case{"Exactly1024", padded(requestLine(Action::Inventory), 1024) + "\n", kDisconnected},
        Case{"Bytes1025", padded(requestLine(Action::Inventory), 1025) + "\n", kRefused},
        Case{"CarriageReturnWithin1024", padded(kIdentify, 1023) + "\r\n", kDisconnected},
        Case{"CarriageReturnPast1024", padded(kIdentify, 1024) + "\r\n", kRefused},
        Case{"HugeLineIsNotWaitedFor", std::string(1 << 20, 'a'), kRefused},
        Case{"SpacesAroundColon", "{\"action\" : " + quoted(Action::GetPower) + ", \"device\" :\"\"}\n", kDisconnected},
        Case{"ActionInCapitals",
             R"({"action":"IDENTIFY"})"
             "\n",
             kRefused},
        Case{"ActionWithHyphen",
             R"({"action":"get-power","device":"D"})"
             "\n",
             kRefused},
        Case{"WriteWithBadEpcNeedsTheReaderFirst",
             requestLine(Action::Write, R"("device":"x","expected":"y","epc":"z")") + "\n", kDisconnected},
        Case{"WriteWithoutEpc", requestLine(Action::Write, R"("device":"x","expected":"y")") + "\n", kRefused},
        Case{"PowerAsNumber", requestLine(Action::SetPower, R"("device":"D","power":18)") + "\n", kRefused},
        Case{"PowerAsString", requestLine(Action::SetPower, R"("device":"D","power":"18")") + "\n", kDisconnected},
        Case{"MalformedObservationNeedsTheReaderFirst", requestLine(Action::Identify, R"("observePowerOf":12)") + "\n",
             kDisconnected},
        Case{"NonJsonBytes", std::string("\x00\xFF", 2) + actionMember(Action::Inventory) + "\x01\n", kDisconnected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolIntake, ArgumentsAreNeverRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--debug"}, {"--DEBUG"}, {"--debug=1"}, {"--debug", "extra"}, {"anything"}}) {
    const RunResult outcome = runTool(kIdentify + "\n", args);
    EXPECT_EQ(outcome.out, kDisconnected) << args.front();
    EXPECT_EQ(outcome.err, noReaderLine()) << args.front();
    EXPECT_EQ(outcome.exitStatus, 1) << args.front();
  }
}

// A KX20_SIM_DIR that is gone is the cause to hear first, before anything of USB.
TEST(ToolWithoutItsFolder, SaysTheFolderIsGoneFirst) {
  std::string gone;
  {
    const kx20::testsupport::TempDir dir;
    gone = dir.path();
  }
  const RunResult outcome = kx20::testsupport::runTool(
      kIdentify + "\n", kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + gone).timeout(kRunLimit));
  EXPECT_EQ(outcome.out, kDisconnected);
  EXPECT_EQ(outcome.err, "kx20: no reader in KX20_SIM_DIR=" + gone +
                             ": the folder does not exist\n"
                             "kx20: no device of the reader's maker (USB vendor 0x1a86) is attached\n");
}

TEST_F(ToolIntake, ClosedStdinIsAnEmptyRequest) {
  const RunResult outcome = runTool("", {}, Stdin::Closed);
  EXPECT_EQ(outcome.out, kRefused);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exitStatus, 1);
}

}  // namespace
