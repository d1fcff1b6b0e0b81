// kx20 against kx20-sim: each action, state across runs, and the reader's
// misbehaviour on order, checked as a host sees them (result line, exit
// status, diagnostics).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "common/error_code.h"
#include "common/hex_text.h"
#include "common/unique_fd.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/simulator.h"
#include "tool_runs.h"
#include "transport/frame_codec.h"

namespace kx20::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::RunResult;

std::string frameHex(std::uint8_t code, const ByteVector& payload) {
  const ByteVector frame = buildFrame(code, payload);
  return hexText(frame.data(), frame.size());
}

// ---- one run against a fresh reader ----

struct ToolCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<std::string> console;  // each is answered "ok" before the run
  std::string request;
  std::string line;
  std::string diagnostics = kSizes64;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class Kx20AgainstSim : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Kx20AgainstSim, GivesTheHostItsLine) {
  const ToolCase& c = GetParam();
  Simulator sim(c.simOptions);
  for (const auto& command : c.console) {
    ASSERT_EQ(sim.command(command), "ok") << command;
  }
  expectRun(sim, c.request, c.line, c.diagnostics);
}

const ToolCase kActions[] = {
    {"Identify", {}, {}, identify(), success(kDevice, "")},
    {"IdentifyObservingPower", {}, {}, observe(kDevice), success(kDevice, "", ",\"power\":20")},
    {"IdentifyObservingPowerItCannotRead",
     {},
     {"fault readconfig noreply"},
     observe(kDevice),
     success(kDevice, "", ",\"powerError\":\"" + std::string(errorName(ErrorCode::PowerReadFailed)) + "\"")},
    {"Inventory", {}, {}, inventory(), success(kDevice, kEpc)},
    {"InventoryWithoutTag", {"--no-tag"}, {}, inventory(), failure(ErrorCode::NoTag, false)},
    {"GetPower", {"--power", "0"}, {}, getPower(), success(kDevice, "", ",\"power\":0")},
    {"SetPower", {}, {}, setPower("07"), success(kDevice, "", ",\"power\":7")},
    {"Write", {}, {}, write(kEpc, kNewEpc), success(kDevice, kNewEpc)},
    {"WriteInModeTwo", {"--mode", "2"}, {}, write(kEpc, "1234"), success(kDevice, "1234")},
    {"SmallReports",
     {"--report-size", "8"},
     {},
     write(kEpc, kNewEpc),
     success(kDevice, kNewEpc),
     "KX20 HID input=8 output=8\n"},
    {"PowerAboveWhatTheToolAccepts", {"--power", "31"}, {}, getPower(), failure(ErrorCode::PowerReadFailed, false)},
    {"ModeAboveWhatTheToolAccepts",
     {"--mode", "3"},
     {},
     write(kEpc, kNewEpc),
     failure(ErrorCode::ReadConfigFailed, false)},
};

// A request the host must change, or a reader or tag other than the one it
// names: the code, and a line that says which member or what differs.
const std::string kOtherReaderAnswered = "kx20: another reader answered: \"device\" is ";
const std::string kIdentityForm = "; identities are 18 upper-case hexadecimal characters, as identify reports them";
const ToolCase kRefusals[] = {
    {"OtherReaderNamed",
     {},
     {},
     write(kEpc, kNewEpc, "0A0B0C0D0E0F101112"),
     failure(ErrorCode::TagChanged, false),
     kSizes64 + kOtherReaderAnswered + "\"0A0B0C0D0E0F101112\", but the reader that answered reports the identity " +
         kDevice + "\n"},
    {"OtherTagInTheField",
     {"--mode", "1"},
     {},
     write(kNewEpc, kEpc),
     failure(ErrorCode::TagChanged, false),
     kSizes64 + "kx20: the tag changed: the tag in the field holds the EPC " + kEpc + ", not \"expected\" " + kNewEpc +
         "\n"},
    {"PowerOfAnotherReader",
     {},
     {},
     getPower("0A0B0C0D0E0F101112"),
     failure(ErrorCode::ReaderChanged, false),
     kSizes64 + kOtherReaderAnswered + "\"0A0B0C0D0E0F101112\", but the reader that answered reports the identity " +
         kDevice + "\n"},
    {"PowerOfTheReaderInLowerCase",
     {},
     {},
     setPower("7", "000fa00102030bc0ff"),
     failure(ErrorCode::ReaderChanged, false),
     kSizes64 + kOtherReaderAnswered + "\"000fa00102030bc0ff\", but the reader that answered reports the identity " +
         kDevice + kIdentityForm + " (in upper case this one names the reader that answered)\n"},
    {"PowerOfAShortIdentity",
     {},
     {},
     getPower("000FA001"),
     failure(ErrorCode::ReaderChanged, false),
     kSizes64 + kOtherReaderAnswered + "\"000FA001\", but the reader that answered reports the identity " + kDevice +
         kIdentityForm + "\n"},
    {"WriteOfALowerCaseEpc",
     {},
     {},
     write(kEpc, "300833b2"),
     failure(ErrorCode::InvalidEpc, false),
     kSizes64 +
         "kx20: \"epc\" holds 'b' (character 7), a lower-case digit: an EPC is written in upper-case hexadecimal "
         "digits (0-9, A-F)\n"},
    {"WriteExpectingAnEpcOfOddLength",
     {},
     {},
     write("3008", "300833B2DD"),
     failure(ErrorCode::InvalidEpc, false),
     kSizes64 + "kx20: \"epc\" is 10 characters long: an EPC is 4 to 124 hexadecimal digits, a multiple of 4\n"},
    {"WriteWithAMalformedExpected",
     {},
     {},
     write("30G8", kNewEpc),
     failure(ErrorCode::InvalidEpc, false),
     kSizes64 +
         "kx20: \"expected\" holds 'G' (character 3): an EPC is written in upper-case hexadecimal digits (0-9, A-F)\n"},
    {"WriteForAMalformedDevice",
     {},
     {},
     write(kEpc, kNewEpc, "000fa00102030bc0ff"),
     failure(ErrorCode::InvalidEpc, false),
     kSizes64 +
         "kx20: \"device\" is \"000fa00102030bc0ff\": a reader's identity is 18 upper-case hexadecimal characters, as "
         "identify reports it\n"},
};

// A level the tool does not set: the reason gives the form and the range.
const std::string kPowerForm = "\": a level to set is a string of one or two digits, 0 to 17\n";
const ToolCase kPowerRefusals[] = {
    {"PowerEighteen",
     {},
     {},
     setPower("18"),
     failure(ErrorCode::InvalidPower, false),
     kSizes64 + "kx20: \"power\" is \"18" + kPowerForm},
    {"PowerOfThreeDigits",
     {},
     {},
     setPower("123"),
     failure(ErrorCode::InvalidPower, false),
     kSizes64 + "kx20: \"power\" is \"123" + kPowerForm},
    {"PowerWithALetter",
     {},
     {},
     setPower("1a"),
     failure(ErrorCode::InvalidPower, false),
     kSizes64 + "kx20: \"power\" is \"1a" + kPowerForm},
    {"PowerEmpty",
     {},
     {},
     setPower(""),
     failure(ErrorCode::InvalidPower, false),
     kSizes64 + "kx20: \"power\" is \"" + kPowerForm},
    {"PowerLongCut",
     {},
     {},
     setPower(std::string(50, '7')),
     failure(ErrorCode::InvalidPower, false),
     kSizes64 + "kx20: \"power\" is \"" + std::string(40, '7') + "..." + kPowerForm},
};

const ToolCase kFaults[] = {
    {"FastReadTimeoutIsRetried", {}, {"fault fastread noreply"}, inventory(), success(kDevice, kEpc)},
    {"IdentifyTimeout", {}, {"fault identify noreply"}, identify(), failure(ErrorCode::IdentifyFailed, false)},
    {"GarbageBeforeReplies",
     {},
     {"fault identify garbage", "fault fastread garbage 3"},
     write(kEpc, kNewEpc),
     success(kDevice, kNewEpc)},
    {"SplitReplies", {}, {"fault identify split", "fault fastread split"}, inventory(), success(kDevice, kEpc)},
    {"DelayedReply", {}, {"fault fastread delay 600"}, inventory(), success(kDevice, kEpc)},
    {"LatencyOnEveryReply", {"--latency", "100", "--mode", "2"}, {}, write(kEpc, kNewEpc), success(kDevice, kNewEpc)},
    {"ReaderErrorOnFastRead",
     {},
     {"fault fastread status 5"},
     inventory(),
     failure(ErrorCode::InvalidInventory, false)},
    {"RefusedWrite",
     {"--mode", "2"},
     {"fault writeepc status 0"},
     write(kEpc, kNewEpc),
     failure(ErrorCode::WriteFailed, true)},
    {"FailedVerification",
     {},
     {"fault writeepc status 1"},
     write(kEpc, kNewEpc),
     failure(ErrorCode::VerifyFailed, true)},
    {"FailedSwitchAndRestore",
     {"--mode", "2"},
     {"fault writeconfig status 0 2"},
     write(kEpc, kNewEpc),
     failure(ErrorCode::RestoreFailed, false)},
    {"RefusedPowerWrite",
     {},
     {"fault writeconfig status 0"},
     setPower("7"),
     failure(ErrorCode::PowerWriteFailed, false)},
    {"PowerThatDoesNotStick",
     {},
     {"fault writeconfig status 1"},
     setPower("7"),
     failure(ErrorCode::PowerVerifyFailed, false)},
    // An unplugged reader: the code stays, and a line says what happened.
    {"DroppedAtIdentify",
     {},
     {"fault identify drop"},
     identify(),
     failure(ErrorCode::HidSendFailed, false),
     kSizes64 + kUnplugged},
    {"DroppedAtWrite",
     {},
     {"fault writeepc drop"},
     write(kEpc, kNewEpc),
     failure(ErrorCode::HidSendFailed, true),
     kSizes64 + kUnplugged},
};

auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Actions, Kx20AgainstSim, ::testing::ValuesIn(kActions), caseName);
INSTANTIATE_TEST_SUITE_P(Refusals, Kx20AgainstSim, ::testing::ValuesIn(kRefusals), caseName);
INSTANTIATE_TEST_SUITE_P(PowerRefusals, Kx20AgainstSim, ::testing::ValuesIn(kPowerRefusals), caseName);
INSTANTIATE_TEST_SUITE_P(Faults, Kx20AgainstSim, ::testing::ValuesIn(kFaults), caseName);

// ---- across runs ----

TEST(Kx20AcrossRuns, TheReaderOfTheQuickStartKeepsWhatIsWritten) {
  const std::string device = "0A0B0C0D0E0F101112";
  Simulator sim({"--identity", device, "--epc", "3000ABCD", "--power", "12", "--mode", "2"});
  expectRun(sim, identify(), success(device, ""));
  expectRun(sim, inventory(), success(device, "3000ABCD"));
  expectRun(sim, write("3000ABCD", "3000ABCD12345678", device), success(device, "3000ABCD12345678"));
  expectRun(sim, inventory(), success(device, "3000ABCD12345678"));
  expectRun(sim, getPower(device), success(device, "", ",\"power\":12"));
  expectRun(sim, setPower("9", device), success(device, "", ",\"power\":9"));
  expectRun(sim, getPower(device), success(device, "", ",\"power\":9"));
  expectRun(sim, getPower(), failure(ErrorCode::ReaderChanged, false),
            kSizes64 + kOtherReaderAnswered + "\"" + kDevice +
                "\", but the reader that answered reports the identity " + device + "\n");
}

TEST(Kx20AcrossRuns, RefusedWritePutsTheModeBack) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeepc status 0"), "ok");
  expectRun(sim, write(kEpc, kNewEpc), failure(ErrorCode::WriteFailed, true));
  const std::string log = sim.log();
  const auto writeEpc = log.find("command writeepc ");
  const auto toZero = log.find("command writeconfig " + frameHex(0x24, {0x02, 0x00}));
  const auto back = log.find("command writeconfig " + frameHex(0x24, {0x02, 0x02}));
  ASSERT_NE(writeEpc, std::string::npos) << log;
  EXPECT_LT(toZero, writeEpc) << log;
  EXPECT_NE(back, std::string::npos) << log;
  EXPECT_GT(back, writeEpc) << log;
  // The tag kept its EPC and the next write finds the reader as it was.
  expectRun(sim, write(kEpc, kNewEpc), success(kDevice, kNewEpc));
}

// A switch to mode 0 that the reader acknowledges without making it: the reader
// refuses the write outside mode 0, and the run says so with the mode back.
TEST(Kx20AcrossRuns, AWriteOutsideModeZeroIsRefusedAndTheModeStays) {
  Simulator sim({"--mode", "2"});
  ASSERT_EQ(sim.command("fault writeconfig status 1"), "ok");
  expectRun(sim, write(kEpc, kNewEpc), failure(ErrorCode::WriteFailed, true));
  EXPECT_EQ(sim.state(), (SimState{2, 20, kEpc}));
}

// A write the reader carries out whose answer is lost: uncertain, and the tag
// read afterwards tells the host that the write took.
TEST(Kx20AcrossRuns, AWriteWhoseAnswerIsLostIsUncertainAndTheTagTellsItTook) {
  Simulator sim({"--mode", "2"});
  ASSERT_EQ(sim.command("fault writeepc lostreply"), "ok");
  expectRun(sim, write(kEpc, kNewEpc), failure(ErrorCode::WriteFailed, true));
  EXPECT_EQ(sim.state(), (SimState{2, 20, kNewEpc}));
  expectRun(sim, inventory(), success(kDevice, kNewEpc));
}

// A simulator in a folder of the host's leaves nothing of its own there: its
// socket and the tool's run lock for it go, the journal's notes stay.
TEST(Kx20AcrossRuns, TheSimulatorTakesItsSocketAndItsRunLockAwayAndLeavesTheNotes) {
  Simulator sim;
  expectRun(sim, identify(), success(kDevice, ""));
  ASSERT_TRUE(testsupport::exists(sim.dir() + "/kx20.sock.lock"));
  const std::string note = sim.dir() + "/" + kDevice + "@elsewhere.journal";
  std::ofstream(note) << "a note\n";
  EXPECT_EQ(sim.stop(), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(sim.dir())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kDevice + "@elsewhere.journal"});
}

TEST(Kx20AcrossRuns, AReaderDroppedOnceAnswersTheNextRun) {
  Simulator sim;
  ASSERT_EQ(sim.command("fault fastread drop"), "ok");
  expectRun(sim, inventory(), failure(ErrorCode::HidSendFailed, false), kSizes64 + kUnplugged);
  expectRun(sim, inventory(), success(kDevice, kEpc));
}

TEST(Kx20Timing, AWriteWaitsForTheTagToSettleTwice) {
  // Five exchanges of at least 0.15 s each (an answer that comes while a
  // report's callback is awaited is taken at the end of the first wait step
  // all the same), and the two 0.3 s settle pauses around the write, which a
  // reader answering at once cannot shorten.
  Simulator sim;
  const auto start = std::chrono::steady_clock::now();
  expectRun(sim, write(kEpc, kNewEpc), success(kDevice, kNewEpc));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5 * 150ms + 2 * 300ms);
}

TEST(Kx20AcrossRuns, OverlappingRunsAreBothServed) {
  Simulator sim({"--latency", "200"});
  auto first = std::async(std::launch::async, [&] { return runTool(sim, inventory()); });
  auto second = std::async(std::launch::async, [&] { return runTool(sim, getPower()); });
  EXPECT_EQ(first.get().out, success(kDevice, kEpc));
  EXPECT_EQ(second.get().out, success(kDevice, "", ",\"power\":20"));
}

// ---- several readers ----

const std::string kOtherDevice = "0A0B0C0D0E0F101112";

testsupport::RunResult runOn(const Simulator& sim, const std::string& reader, const std::string& request) {
  return testsupport::runTool(request + "\n", toolOptions(sim).setEnv("KX20_READER=" + reader));
}

TEST(Kx20Readers, KX20_READERTakesTheOneItNamesAndWithoutItNone) {
  Simulator a({"--serial", "DESK-A"});
  Simulator b(a, {"--name", "b", "--serial", "DESK-B", "--identity", kOtherDevice});
  const RunResult both = runTool(a, identify());
  EXPECT_EQ(both.out, failure(ErrorCode::MultipleReaders, false));
  EXPECT_NE(both.err.find("choose one with KX20_READER"), std::string::npos) << both.err;
  EXPECT_EQ(runOn(a, "DESK-B", identify()).out, success(kOtherDevice, ""));
  EXPECT_EQ(runOn(a, a.dir() + "/kx20.sock", identify()).out, success(kDevice, ""));
  // A path is no key of HID matching, which on a Mac would take both: the tool compares it.
  const RunResult nowhere = runOn(a, a.dir() + "/c.sock", identify());
  EXPECT_EQ(nowhere.out, failure(ErrorCode::Disconnected, false));
  EXPECT_EQ(nowhere.err.rfind("kx20: no attached reader is at " + a.dir() + "/c.sock\n", 0), 0u) << nowhere.err;
  const RunResult none = runOn(a, "DESK-C", identify());
  EXPECT_EQ(none.out, failure(ErrorCode::Disconnected, false));
  EXPECT_EQ(none.err.rfind("kx20: no attached reader has serial DESK-C\n", 0), 0u) << none.err;
  EXPECT_NE(none.err.find("it is not the one KX20_READER=DESK-C names"), std::string::npos) << none.err;
  // Both answered: the folder's line, which says none did, is not said.
  EXPECT_EQ(none.err.find("KX20_SIM_DIR"), std::string::npos) << none.err;
}

// The one named is gone, the other is still there: the run says the named one
// is not attached, whichever form named it.
TEST(Kx20Readers, AReaderNamedButUnpluggedBesideAnotherIsSaidToBeAbsent) {
  Simulator a({"--serial", "DESK-A"});
  const std::string socketB = a.dir() + "/b.sock";
  {
    Simulator b(a, {"--name", "b", "--serial", "DESK-B", "--identity", kOtherDevice});
    ASSERT_EQ(runOn(a, "DESK-B", identify()).out, success(kOtherDevice, ""));
  }
  for (const auto& [reader, line] : std::vector<std::pair<std::string, std::string>>{
           {"DESK-B", "kx20: no attached reader has serial DESK-B\n"},
           {socketB, "kx20: no attached reader is at " + socketB + "\n"}}) {
    const RunResult run = runOn(a, reader, identify());
    EXPECT_EQ(run.out, failure(ErrorCode::Disconnected, false)) << reader;
    EXPECT_EQ(run.err, line + "kx20: not taken: " + a.dir() +
                           "/kx20.sock (serial DESK-A, \"KX20 simulator\"): it is not the one KX20_READER=" + reader +
                           " names\n");
  }
}

// Each reader has a lock of its own: a run on one does not wait for a run on the other.
TEST(Kx20Readers, RunsOnTwoReadersGoOnSideBySide) {
  Simulator a({"--serial", "DESK-A", "--verbose"});
  Simulator b(a, {"--name", "b", "--serial", "DESK-B", "--identity", kOtherDevice});
  const UniqueFd heldA(::open((a.dir() + "/kx20.sock.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(heldA.get(), LOCK_EX), 0);  // a run on A is at work
  testsupport::RunningProgram waitingOnA =
      testsupport::startTool(identify() + "\n", toolOptions(a).setEnv("KX20_READER=DESK-A"));
  EXPECT_EQ(runOn(a, "DESK-B", write(kEpc, kNewEpc, kOtherDevice)).out, success(kOtherDevice, kNewEpc));
  EXPECT_EQ(a.logCount("command "), 0);  // the run on A still waits for its turn
  ::flock(heldA.get(), LOCK_UN);
  EXPECT_EQ(waitingOnA.finish().out, success(kDevice, ""));
}

}  // namespace
}  // namespace kx20::e2e
