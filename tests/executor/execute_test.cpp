#include "executor/execute.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_journal.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20::macos {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

const Answer kIdentified = frame(identifyReply());
const std::string kOtherReader = "000FA00102030BC0FE";

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  Request request;
  std::vector<Answer> script;
  std::string outcome;  // "ok" or the message raised
  Result result;        // on success
  bool uncertain;
  std::vector<std::string> trace;
};

class Execute : public ::testing::TestWithParam<Case> {};

TEST_P(Execute, IdentifiesThenPerformsTheAction) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  bool uncertain = false;
  MemoryJournal journal;
  const std::string outcome = outcomeOf([&] {
    const Result result = execute(reader, c.request, uncertain, journal);
    EXPECT_EQ(result.device, c.result.device);
    EXPECT_EQ(result.epc, c.result.epc);
    EXPECT_EQ(result.power, c.result.power);
  });
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(uncertain, c.uncertain);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_TRUE(reader.scriptUsedUp());
  if (!reader.errorCodes.empty()) {
    EXPECT_EQ(reader.errorCodes.front(), "identify_failed");
  }
}

Request request(std::string action, std::string device = "", std::string power = "") {
  return Request{std::move(action), std::move(device), "", "", std::move(power)};
}

Request write(std::string device, std::string expected, std::string epc) {
  return Request{"write", std::move(device), std::move(expected), std::move(epc), ""};
}

std::vector<Case> cases() {
  const Result none{};
  const Answer oldTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
  const Answer newTag = frame(tagReply({0x12, 0x34, 0xAB, 0xCD}));
  return {
      {"Identify", request("identify"), {kIdentified}, "ok", {kIdentity, "", -1}, false, {"10"}},
      {"IdentifyIgnoresDevice",
       request("identify", kOtherReader),
       {kIdentified},
       "ok",
       {kIdentity, "", -1},
       false,
       {"10"}},
      {"IdentityRendering",
       request("identify"),
       {frame(identifyReply({0xFF, 0xEE, 0x00, 0x01, 0x10, 0xAB, 0x00, 0x00, 0x07}))},
       "ok",
       {"FFEE000110AB000007", "", -1},
       false,
       {"10"}},
      {"IdentifySixteenBytes",
       request("identify"),
       {frame(identifyReply({1, 2, 3, 4, 5, 6, 7, 8}))},
       "identify_failed",
       none,
       false,
       {"10"}},
      {"IdentifyEighteenBytes",
       request("identify"),
       {frame(identifyReply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))},
       "identify_failed",
       none,
       false,
       {"10"}},
      {"IdentifyStatusZero",
       request("inventory"),
       {frame(replyFrame(0x10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}))},
       "identify_failed",
       none,
       false,
       {"10"}},
      {"IdentifyTimeout", request("get_power", kIdentity), {timeout()}, "identify_failed", none, false, {"10"}},
      {"Inventory",
       request("inventory"),
       {kIdentified, oldTag},
       "ok",
       {kIdentity, "3000ABCD", -1},
       false,
       {"10", "07"}},
      {"InventoryAfterALateAnswer",
       request("inventory"),
       {kIdentified, timeout(), oldTag, kIdentified, newTag},
       "ok",
       {kIdentity, "1234ABCD", -1},
       false,
       {"10", "07", "07", "10", "07"}},
      {"InventoryNoTag",
       request("inventory"),
       {kIdentified, frame(noTagReply()), timeout(), timeout()},
       "read_timeout",
       none,
       false,
       {"10", "07", "07", "07"}},
      {"GetPower",
       request("get_power", kIdentity),
       {kIdentified, frame(powerReply(25))},
       "ok",
       {kIdentity, "", 25},
       false,
       {"10", "2305"}},
      {"GetPowerZero",
       request("get_power", kIdentity),
       {kIdentified, frame(powerReply(0))},
       "ok",
       {kIdentity, "", 0},
       false,
       {"10", "2305"}},
      {"GetPowerOtherReader", request("get_power", kOtherReader), {kIdentified}, "reader_changed", none, false, {"10"}},
      {"SetPower",
       request("set_power", kIdentity, "10"),
       {kIdentified, frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(10))},
       "ok",
       {kIdentity, "", 10},
       false,
       {"10", "2305", "24050A", "2305"}},
      {"SetPowerInvalid", request("set_power", kIdentity, "18"), {kIdentified}, "invalid_power", none, false, {"10"}},
      {"WriteModeTwo",
       write(kIdentity, "3000ABCD", "1234ABCD"),
       {kIdentified, frame(modeReply(2)), frame(writeConfigReply()), oldTag, frame(writeEpcReply()), newTag,
        frame(writeConfigReply())},
       "ok",
       {kIdentity, "1234ABCD", -1},
       true,
       {"10", "2302", "240200", "pause", "07", "0402000000001234ABCD", "pause", "07", "240202"}},
      {"WriteOtherReader",
       write(kOtherReader, "3000ABCD", "1234ABCD"),
       {kIdentified},
       "tag_changed",
       none,
       false,
       {"10"}},
      {"WriteBadEpcBeforeIdentify", write(kIdentity, "3000ABCD", "1234abcd"), {}, "invalid_epc", none, false, {}},
      {"WriteBadExpectedBeforeIdentify", write(kIdentity, "", "1234ABCD"), {}, "invalid_epc", none, false, {}},
      {"WriteBadDeviceBeforeIdentify", write("", "3000ABCD", "1234ABCD"), {}, "invalid_epc", none, false, {}},
      {"UnknownAction", request("Identify"), {}, "invalid_request", none, false, {}},
      {"EmptyAction", request(""), {}, "invalid_request", none, false, {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, Execute, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what an interrupted write left ----

struct Recovery {
  const char* name;
  friend void PrintTo(const Recovery& c, std::ostream* os) { *os << c.name; }
  std::map<std::string, std::uint8_t> records;
  std::vector<Answer> script;
  std::string outcome;
  std::vector<std::string> trace;
  std::map<std::string, std::uint8_t> recordsAfter;
  std::string diagnostics;
  std::set<std::string> unconfirmed = {};  // the notes a failed restore of their write marked
  std::set<std::string> unconfirmedAfter = {};
};

class ExecuteRecovers : public ::testing::TestWithParam<Recovery> {};

TEST_P(ExecuteRecovers, TheModeLeftByAnInterruptedWriteBeforeItsOwnAction) {
  const Recovery& c = GetParam();
  ScriptedReader reader(c.script);
  MemoryJournal journal;
  journal.records = c.records;
  journal.unconfirmed = c.unconfirmed;
  bool uncertain = false;
  ::testing::internal::CaptureStderr();
  const std::string outcome = outcomeOf([&] { execute(reader, request("get_power", kIdentity), uncertain, journal); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostics);
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_FALSE(uncertain);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_EQ(journal.records, c.recordsAfter);
  EXPECT_EQ(journal.unconfirmed, c.unconfirmedAfter);
  EXPECT_TRUE(reader.scriptUsedUp());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecuteRecovers,
    ::testing::Values(Recovery{"ModePutBackAndReadBack",
                               {{kIdentity, 2}},
                               {kIdentified, frame(writeConfigReply()), frame(modeReply(2)), frame(powerReply(25))},
                               "ok",
                               {"10", "240202", "2302", "2305"},
                               {},
                               "restored mode 2 left by an interrupted write\n"},
                      Recovery{"ModeThatDoesNotStick",
                               {{kIdentity, 1}},
                               {kIdentified, frame(writeConfigReply()), frame(modeReply(0))},
                               "restore_failed",
                               {"10", "240201", "2302"},
                               {{kIdentity, 1}},
                               ""},
                      Recovery{"ModeChangeRefused",
                               {{kIdentity, 1}},
                               {kIdentified, frame(writeConfigReply(0))},
                               "restore_failed",
                               {"10", "240201"},
                               {{kIdentity, 1}},
                               ""},
                      // No write was interrupted: the line names what left the note.
                      Recovery{"ModeLeftByAnUnconfirmedRestore",
                               {{kIdentity, 2}},
                               {kIdentified, frame(writeConfigReply()), frame(modeReply(2)), frame(powerReply(25))},
                               "ok",
                               {"10", "240202", "2302", "2305"},
                               {},
                               "restored mode 2 left by a restore that could not be "
                               "confirmed\n",
                               {kIdentity},
                               {}},
                      Recovery{"UnconfirmedRestoreThatFailsAgainKeepsItsMark",
                               {{kIdentity, 1}},
                               {kIdentified, frame(writeConfigReply(0))},
                               "restore_failed",
                               {"10", "240201"},
                               {{kIdentity, 1}},
                               "",
                               {kIdentity},
                               {kIdentity}},
                      Recovery{"RecordOfAnotherReaderLeftAlone",
                               {{kOtherReader, 2}},
                               {kIdentified, frame(powerReply(25))},
                               "ok",
                               {"10", "2305"},
                               {{kOtherReader, 2}},
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader may still be answering the killed write's last command, so the
// Identify waits behind it; no stop, whenever it came, cuts the Identify or
// the recovery, and it is honoured once the mode is back.
TEST(ExecuteRecovers, BeforeAStopSignalAndBehindTheKilledRunsLastAnswer) {
  ScriptedReader reader({stopDuring(kIdentified), frame(writeConfigReply()), frame(modeReply(2))});
  reader.requestStop();
  MemoryJournal journal;
  journal.records = {{kIdentity, 2}};
  bool uncertain = false;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(execute(reader, request("get_power", kIdentity), uncertain, journal), Interrupted);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reader.trace, (std::vector<std::string>{"10", "240202", "2302"}));
  EXPECT_EQ(reader.tracedUnder(StopPolicy::Never), reader.trace);
  EXPECT_EQ(reader.patientTrace, (std::vector<std::string>{"10"}));
  EXPECT_TRUE(journal.records.empty());
}

TEST(ExecuteRecovers, NothingWaitsLongerWithoutANote) {
  ScriptedReader reader({kIdentified});
  MemoryJournal journal;
  bool uncertain = false;
  execute(reader, request("identify", ""), uncertain, journal);
  EXPECT_TRUE(reader.patientTrace.empty());
  EXPECT_EQ(reader.tracedUnder(StopPolicy::Anywhere), reader.trace);
}

}  // namespace
}  // namespace kx20::macos
