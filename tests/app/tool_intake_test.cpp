// The tool itself, run as a child process with no reader attached: a request
// that passes the intake ends in "disconnected" (and a line on what the device
// folder held), one refused there in "invalid_request", and nothing else
// appears on either output.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace {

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

const std::string kDisconnected = "{\"ok\":false,\"error\":\"disconnected\",\"uncertain\":false}\n";
const std::string kRefused = "{\"ok\":false,\"error\":\"invalid_request\",\"uncertain\":false}\n";

std::string padded(const std::string& head, std::size_t size) {
  const std::string open = head + ",\"pad\":\"";
  return open + std::string(size - open.size() - 2, 'x') + "\"}";
}

template <std::size_t N>
std::string withNul(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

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

const std::string kIdentify = R"({"action":"identify"})";

INSTANTIATE_TEST_SUITE_P(
    Requests, ToolIntakeTable,
    ::testing::Values(Case{"Identify", kIdentify + "\n", kDisconnected},
                      Case{"WithoutNewline", kIdentify, kDisconnected}, Case{"EmptyInput", "", kRefused},
                      Case{"EmptyFirstLine", "\n" + kIdentify + "\n", kRefused},
                      Case{"SecondLineIgnored",
                           R"({"action":"Identify"})"
                           "\n" +
                               kIdentify + "\n",
                           kRefused},
                      Case{"InvalidSecondLineIgnored", kIdentify + "\n{\"action\":\n", kDisconnected},
                      Case{"Exactly1024", padded(R"({"action":"inventory")", 1024) + "\n", kDisconnected},
                      Case{"Bytes1025", padded(R"({"action":"inventory")", 1025) + "\n", kRefused},
                      Case{"CarriageReturnWithin1024", padded(kIdentify.substr(0, kIdentify.size() - 1), 1023) + "\r\n",
                           kDisconnected},
                      Case{"CarriageReturnPast1024", padded(kIdentify.substr(0, kIdentify.size() - 1), 1024) + "\r\n",
                           kRefused},
                      Case{"HugeLineIsNotWaitedFor", std::string(1 << 20, 'a'), kRefused},
                      Case{"SpacesAroundColon", "{\"action\" : \"get_power\", \"device\" :\"\"}\n", kDisconnected},
                      Case{"ActionInCapitals",
                           R"({"action":"IDENTIFY"})"
                           "\n",
                           kRefused},
                      Case{"ActionWithHyphen",
                           R"({"action":"get-power","device":"D"})"
                           "\n",
                           kRefused},
                      Case{"WriteWithBadEpcNeedsTheReaderFirst",
                           R"({"action":"write","device":"x","expected":"y","epc":"z"})"
                           "\n",
                           kDisconnected},
                      Case{"WriteWithoutEpc",
                           R"({"action":"write","device":"x","expected":"y"})"
                           "\n",
                           kRefused},
                      Case{"PowerAsNumber",
                           R"({"action":"set_power","device":"D","power":18})"
                           "\n",
                           kRefused},
                      Case{"PowerAsString",
                           R"({"action":"set_power","device":"D","power":"18"})"
                           "\n",
                           kDisconnected},
                      Case{"MalformedObservationNeedsTheReaderFirst",
                           R"({"action":"identify","observePowerOf":12})"
                           "\n",
                           kDisconnected},
                      Case{"NonJsonBytes", withNul("\x00\xFF\"action\":\"inventory\"\x01\n"), kDisconnected}),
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
