// The tool itself, run as a child process with no reader attached: a request
// that passes the intake ends in ErrorCode::Disconnected (and a line on what
// the device folder held), one refused there in ErrorCode::InvalidRequest with
// one line saying why, and nothing else appears on either output.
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

// Both the fixture's runs and the missing-folder test pass this limit to the child's options, so
// one value bounds each run of the tool here.
constexpr auto kRunLimit = std::chrono::seconds(30);
// Shared tail of both "no reader" messages. It brings its own leading "; " and the final newline,
// so the text put before it must end with neither.
const std::string kStartASimulator =
    "; start a simulator (kx20-sim prints the KX20_SIM_DIR=... to give), or unset KX20_SIM_DIR to use real readers\n";

// What the child finds on standard input. Given sets no extra option and just passes the input
// string; the other two each switch on one option in runTool().
enum class Stdin { Given, Closed, Terminal };

// Each test gets its own empty device folder. Its path is part of the expected standard error, so
// that text is built by noReaderLine() at run time and can't be a constant like the stdout lines.
class ToolIntake : public ::testing::Test {
 protected:
  // This member hides the kit's function of the same name inside the fixture, which is why the
  // call below is written with its full namespace.
  RunResult runTool(const std::string& input, const std::vector<std::string>& args = {},
                    Stdin stdinMode = Stdin::Given) const {
    // Setting KX20_SIM_DIR keeps the run on the empty folder; without it the tool would look for
    // real readers, and the result would depend on what is plugged into the machine.
    auto options = kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + emptyDeviceDir_.path()).timeout(kRunLimit);
    if (stdinMode == Stdin::Closed) {
      options.closeStdin();
    } else if (stdinMode == Stdin::Terminal) {
      options.terminalStdin();
    }
    return kx20::testsupport::runTool(input, options, args);
  }

  // What a run that found no reader says of the folder it searched: that alone, since no USB was searched.
  std::string noReaderLine() const {
    return "kx20: no reader in KX20_SIM_DIR=" + emptyDeviceDir_.path() +
           ": it holds no simulator's socket (NAME.sock)" + kStartASimulator;
  }

 private:
  // An empty directory of virtual devices, so that no reader can be found.
  const kx20::testsupport::TempDir emptyDeviceDir_;
};

// Besides being the expected stdout, this value tells the table test which standard error to
// expect, so a case for an accepted request must use exactly this string.
const std::string kDisconnected = failure(ErrorCode::Disconnected, false);
const std::string kRefused = failure(ErrorCode::InvalidRequest, false);

// The name becomes part of the GoogleTest test name, so it must be unique in the table and made of
// letters and digits. PrintTo shows that name for a failing case in place of the raw bytes of the
// request.
struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string expected;
  // Accepted requests leave this empty: the test doesn't read it when the expected line is
  // kDisconnected.
  std::string reason = "";  // for a refusal: its line on stderr, without "kx20: " and the newline
};

// Deriving from the fixture as well as the parameter interface gives the table the same runTool()
// and folder as the TEST_F tests below.
class ToolIntakeTable : public ToolIntake, public ::testing::WithParamInterface<Case> {};

TEST_P(ToolIntakeTable, OneErrorLineOnStdoutAndWhyOnStderr) {
  const RunResult outcome = runTool(GetParam().input);
  EXPECT_EQ(outcome.out, GetParam().expected);
  // Whole-string comparison, so an extra diagnostic fails the case as surely as a missing one. The
  // folder's line is worked out here because the table's entries can't know the fixture's path.
  EXPECT_EQ(outcome.err, GetParam().expected == kDisconnected ? noReaderLine() : "kx20: " + GetParam().reason + "\n");
  EXPECT_EQ(outcome.exitStatus, 1);
}

const std::string kEmptyLine =
    R"(the request line is empty: write one JSON object such as {"action":"identify"} and a newline)";
const std::string kTooLong =
    "the request line is longer than 1024 bytes: send one JSON object with only the members the action reads";

// Holds no newline, so that each case chooses its own line ending, or none.
const std::string kIdentify = requestLine(Action::Identify);
const std::string kCapitalised =
    R"("action" is "Identify", which is none of identify, inventory, write, get_power, set_power (written so, in lower case))";

// The 1024-byte limit leaves out the line feed but counts a carriage return: 1023 bytes plus "\r"
// pass, 1024 plus "\r" are refused. The huge line has no newline at all and must still be refused
// for its length. Character positions in the reasons count from 1, so the hyphen of "get-power" is
// character 4. Values of the right type but the wrong content, such as the epc "z", pass the
// intake and end as disconnected. NonJsonBytes gives its length explicitly, since the leading zero
// byte would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Requests, ToolIntakeTable,
    ::testing::Values(
        Case{"Identify", kIdentify + "\n", kDisconnected}, Case{"WithoutNewline", kIdentify, kDisconnected},
        Case{"EmptyInput", "", kRefused, kEmptyLine},
        Case{"EmptyFirstLine", "\n" + kIdentify + "\n", kRefused, kEmptyLine},
        Case{"SecondLineIgnored",
             R"({"action":"Identify"})"
             "\n" +
                 kIdentify + "\n",
             kRefused, kCapitalised},
        Case{"InvalidSecondLineIgnored", kIdentify + "\n{\"action\":\n", kDisconnected},
        Case{"Exactly1024", padded(requestLine(Action::Inventory), 1024) + "\n", kDisconnected},
        Case{"Bytes1025", padded(requestLine(Action::Inventory), 1025) + "\n", kRefused, kTooLong},
        Case{"CarriageReturnWithin1024", padded(kIdentify, 1023) + "\r\n", kDisconnected},
        Case{"CarriageReturnPast1024", padded(kIdentify, 1024) + "\r\n", kRefused, kTooLong},
        Case{"HugeLineIsNotWaitedFor", std::string(1 << 20, 'a'), kRefused, kTooLong},
        Case{"SpacesAroundColon", "{\"action\" : " + quoted(Action::GetPower) + ", \"device\" :\"\"}\n", kDisconnected},
        Case{
            "ActionInCapitals",
            R"({"action":"IDENTIFY"})"
            "\n",
            kRefused,
            R"("action" is "IDENTIFY", which is none of identify, inventory, write, get_power, set_power (written so, in lower case))"},
        Case{
            "ActionWithHyphen",
            R"({"action":"get-power","device":"D"})"
            "\n",
            kRefused,
            R"("action" holds '-' (character 4 of its value): a value may hold only letters, digits and underscores, as in "action":"identify")"},
        Case{"WriteWithBadEpcNeedsTheReaderFirst",
             requestLine(Action::Write, R"("device":"x","expected":"y","epc":"z")") + "\n", kDisconnected},
        Case{
            "WriteWithoutEpc", requestLine(Action::Write, R"("device":"x","expected":"y")") + "\n", kRefused,
            R"(the request has no "epc" member (its name in double quotes): add one such as "epc":"300833B2DDD9014000000001")"},
        Case{"PowerAsNumber", requestLine(Action::SetPower, R"("device":"D","power":18)") + "\n", kRefused,
             R"("power" must be a JSON string such as "power":"12", not a number)"},
        Case{"PowerAsString", requestLine(Action::SetPower, R"("device":"D","power":"18")") + "\n", kDisconnected},
        Case{"MalformedObservationNeedsTheReaderFirst", requestLine(Action::Identify, R"("observePowerOf":12)") + "\n",
             kDisconnected},
        Case{"NonJsonBytes", std::string("\x00\xFF", 2) + actionMember(Action::Inventory) + "\x01\n", kDisconnected},
        // The mistakes a newcomer makes, each told apart.
        Case{"PlainText", "identify\n", kRefused,
             R"(the request line is not one JSON object: write it as {"action":"identify"}, on one line)"},
        Case{"SingleQuotes", "{'action':'identify'}\n", kRefused,
             R"(the request has no "action" member (its name in double quotes): add one such as "action":"identify")"},
        Case{"NoAction",
             R"({"device":"000FA00102030BC0FF"})"
             "\n",
             kRefused,
             R"(the request has no "action" member (its name in double quotes): add one such as "action":"identify")"},
        Case{"ActionAsBoolean",
             R"({"action":true})"
             "\n",
             kRefused, R"("action" must be a JSON string such as "action":"identify", not a boolean)"},
        Case{"DeviceAsArray", requestLine(Action::GetPower, R"("device":["000FA00102030BC0FF"])") + "\n", kRefused,
             R"("device" must be a JSON string such as "device":"000FA00102030BC0FF", not an array)"},
        Case{
            "GetPowerWithoutDevice", requestLine(Action::GetPower) + "\n", kRefused,
            R"(the request has no "device" member (its name in double quotes): add one such as "device":"000FA00102030BC0FF")"},
        Case{
            "EpcWithEscape", requestLine(Action::Write, R"("device":"x","expected":"y","epc":"30\u0030")") + "\n",
            kRefused,
            R"("epc" holds '\\' (character 3 of its value): a value may hold only letters, digits and underscores, as in "epc":"300833B2DDD9014000000001")"},
        Case{"ValueNeverClosed",
             R"({"action":"identify)"
             "\n",
             kRefused, R"("action"'s value has no closing double quote)"},
        Case{
            "ControlCharacterInValue", "{\"action\":\"in\tventory\"}\n", kRefused,
            R"("action" holds '\t' (character 3 of its value): a value may hold only letters, digits and underscores, as in "action":"identify")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolIntake, ArgumentsAreNeverRefused) {
  // Only the first list spells out its type; the bare braces after it take the same one. Every
  // list needs at least one element, because the failure messages call args.front().
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--debug"}, {"--DEBUG"}, {"--debug=1"}, {"--debug", "extra"}, {"anything"}}) {
    const RunResult outcome = runTool(kIdentify + "\n", args);
    EXPECT_EQ(outcome.out, kDisconnected) << args.front();
    EXPECT_EQ(outcome.err, noReaderLine()) << args.front();
    EXPECT_EQ(outcome.exitStatus, 1) << args.front();
  }
}

// A KX20_SIM_DIR that is gone is the whole cause: nothing is said of USB.
TEST(ToolWithoutItsFolder, SaysTheFolderIsGoneFirst) {
  // The path is copied out because the TempDir lives only in the inner block: the folder has to be
  // gone before the tool starts.
  std::string gone;
  {
    const kx20::testsupport::TempDir dir;
    gone = dir.path();
  }
  // Calls the kit's runner directly, since the fixture's version would point KX20_SIM_DIR at a
  // folder that exists.
  const RunResult outcome = kx20::testsupport::runTool(
      kIdentify + "\n", kx20::testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + gone).timeout(kRunLimit));
  EXPECT_EQ(outcome.out, kDisconnected);
  EXPECT_EQ(outcome.err, "kx20: no reader in KX20_SIM_DIR=" + gone + ": the folder does not exist" + kStartASimulator);
}

// A person at a terminal hears what the tool waits for before it waits; the
// run then goes on as for a host.
TEST_F(ToolIntake, AtATerminalItSaysWhatItReads) {
  const RunResult outcome = runTool(kIdentify + "\n", {}, Stdin::Terminal);
  EXPECT_EQ(outcome.out, kDisconnected);
  // The prompt must come before the search's line. The table's runs compare standard error exactly
  // too, so they would fail if the prompt also appeared without a terminal.
  EXPECT_EQ(
      outcome.err,
      "kx20: reading one JSON request line from standard input, such as {\"action\":\"identify\"} (see man kx20)\n" +
          noReaderLine());
  EXPECT_EQ(outcome.exitStatus, 1);
}

// Expects the same refusal as the table's EmptyInput case: a missing stream and one that ends at
// once are not told apart.
TEST_F(ToolIntake, ClosedStdinIsAnEmptyRequest) {
  const RunResult outcome = runTool("", {}, Stdin::Closed);
  EXPECT_EQ(outcome.out, kRefused);
  EXPECT_EQ(outcome.err, "kx20: " + kEmptyLine + "\n");
  EXPECT_EQ(outcome.exitStatus, 1);
}

}  // namespace
