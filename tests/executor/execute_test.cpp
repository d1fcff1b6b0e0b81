/*
 * Runs execute as a whole against a scripted reader: request checks, Identify, recovery of a mode
 * left behind, then the action itself. The first table covers the actions, with the rule that a
 * bad request is refused before anything is sent. The second fills the journal beforehand and asks
 * for the power, so that the recovery shows up between Identify and the power read. The last tests
 * look at stop signals and at how long the Identify waits, which depend on whether the journal
 * holds a note and where it was made.
 */
#include "executor/execute.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/action.h"
#include "support/executor_requests.h"
#include "support/memory_journal.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20::macos {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

// Names the reader kIdentity, which is what decides whether a request's device or a journal note
// matches.
const Answer kIdentified = frame(identifyReply());
// A well-formed identity that the scripted reader does not answer with. Identify ignores it, the
// power read ends with ReaderChanged and a write with TagChanged.
const std::string kOtherReader = "000FA00102030BC0FE";

// One row of the actions table. The trace lists what was sent, pauses included, so an empty trace
// means that the request was refused before the reader was used.
struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  Request request;
  std::vector<Answer> script;
  Outcome outcome;
  Result result;  // on success
  bool uncertain;
  std::vector<std::string> trace;
};

class Execute : public ::testing::TestWithParam<Case> {};

// The journal starts empty here, so no recovery commands appear in these traces.
TEST_P(Execute, IdentifiesThenPerformsTheAction) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  bool uncertain = false;
  MemoryJournal journal;
  const Outcome outcome = outcomeOf([&] {
    // The result is compared inside the call, as it exists only when execute returns. In a row
    // that expects a failure these three checks are not reached.
    const Result result = execute(reader, c.request, uncertain, journal);
    EXPECT_EQ(result.device, c.result.device);
    EXPECT_EQ(result.epc, c.result.epc);
    EXPECT_EQ(result.power, c.result.power);
  });
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(uncertain, c.uncertain);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_TRUE(reader.scriptUsedUp());
  // Whatever the action, the first exchange is the Identify and fails under its code. Requests
  // refused beforehand leave the list empty, and front must not be called on it.
  if (!reader.errorCodes.empty()) {
    EXPECT_EQ(reader.errorCodes.front(), ErrorCode::IdentifyFailed);
  }
}

// A request that names no action, which the intake never lets through.
Request unknownAction(std::string text) { return Request{std::move(text), "", "", "", ""}; }

// Takes the three texts as they are, so that a row can pass an empty device or a lower-case EPC
// and see it refused.
Request write(std::string device, std::string expected, std::string epc) {
  return Request{actionName(Action::Write), std::move(device), std::move(expected), std::move(epc), ""};
}

// An identity must have nine bytes: eight or ten end in IdentifyFailed, and the nine are rendered
// as upper-case hex with leading zeros kept. SetPower reads the old value, writes and reads back;
// its text "10" is decimal, so the command is 24050A. The write rows show the order of checks: a
// bad EPC or an empty device is refused with nothing sent, while a device that is merely another
// one needs the Identify, and so has "10" in its trace.
std::vector<Case> cases() {
  // Fills the result column of failing rows, where it is not compared.
  const Result none{};
  const Answer oldTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
  // In InventoryAfterALateAnswer this tag is the one reported. The old tag came right after a
  // timeout and might belong to the earlier read, so it is discarded, and the read after the next
  // Identify counts.
  const Answer newTag = frame(tagReply({0x12, 0x34, 0xAB, 0xCD}));
  return {
      {"Identify", request(Action::Identify), {kIdentified}, returned(), {kIdentity, "", -1}, false, {"10"}},
      {"IdentifyIgnoresDevice",
       request(Action::Identify, kOtherReader),
       {kIdentified},
       returned(),
       {kIdentity, "", -1},
       false,
       {"10"}},
      {"IdentityRendering",
       request(Action::Identify),
       {frame(identifyReply({0xFF, 0xEE, 0x00, 0x01, 0x10, 0xAB, 0x00, 0x00, 0x07}))},
       returned(),
       {"FFEE000110AB000007", "", -1},
       false,
       {"10"}},
      {"IdentifySixteenBytes",
       request(Action::Identify),
       {frame(identifyReply({1, 2, 3, 4, 5, 6, 7, 8}))},
       ErrorCode::IdentifyFailed,
       none,
       false,
       {"10"}},
      {"IdentifyEighteenBytes",
       request(Action::Identify),
       {frame(identifyReply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))},
       ErrorCode::IdentifyFailed,
       none,
       false,
       {"10"}},
      {"IdentifyStatusZero",
       request(Action::Inventory),
       {frame(replyFrame(0x10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}))},
       ErrorCode::IdentifyFailed,
       none,
       false,
       {"10"}},
      {"IdentifyTimeout",
       request(Action::GetPower, kIdentity),
       {timeout()},
       ErrorCode::IdentifyFailed,
       none,
       false,
       {"10"}},
      {"Inventory",
       request(Action::Inventory),
       {kIdentified, oldTag},
       returned(),
       {kIdentity, "3000ABCD", -1},
       false,
       {"10", "07"}},
      {"InventoryAfterALateAnswer",
       request(Action::Inventory),
       {kIdentified, timeout(), oldTag, kIdentified, newTag},
       returned(),
       {kIdentity, "1234ABCD", -1},
       false,
       {"10", "07", "07", "10", "07"}},
      {"InventoryNoTag",
       request(Action::Inventory),
       {kIdentified, frame(noTagReply()), timeout(), timeout()},
       ErrorCode::ReadTimeout,
       none,
       false,
       {"10", "07", "07", "07"}},
      {"GetPower",
       request(Action::GetPower, kIdentity),
       {kIdentified, frame(powerReply(25))},
       returned(),
       {kIdentity, "", 25},
       false,
       {"10", "2305"}},
      {"GetPowerZero",
       request(Action::GetPower, kIdentity),
       {kIdentified, frame(powerReply(0))},
       returned(),
       {kIdentity, "", 0},
       false,
       {"10", "2305"}},
      {"GetPowerOtherReader",
       request(Action::GetPower, kOtherReader),
       {kIdentified},
       ErrorCode::ReaderChanged,
       none,
       false,
       {"10"}},
      {"SetPower",
       request(Action::SetPower, kIdentity, "10"),
       {kIdentified, frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(10))},
       returned(),
       {kIdentity, "", 10},
       false,
       {"10", "2305", "24050A", "2305"}},
      {"SetPowerInvalid",
       request(Action::SetPower, kIdentity, "18"),
       {kIdentified},
       ErrorCode::InvalidPower,
       none,
       false,
       {"10"}},
      {"WriteModeTwo",
       write(kIdentity, "3000ABCD", "1234ABCD"),
       {kIdentified, frame(modeReply(2)), frame(writeConfigReply()), oldTag, frame(writeEpcReply()), newTag,
        frame(writeConfigReply())},
       returned(),
       {kIdentity, "1234ABCD", -1},
       true,
       {"10", "2302", "240200", "pause", "07", "0402000000001234ABCD", "pause", "07", "240202"}},
      {"WriteOtherReader",
       write(kOtherReader, "3000ABCD", "1234ABCD"),
       {kIdentified},
       ErrorCode::TagChanged,
       none,
       false,
       {"10"}},
      {"WriteBadEpcBeforeIdentify",
       write(kIdentity, "3000ABCD", "1234abcd"),
       {},
       ErrorCode::InvalidEpc,
       none,
       false,
       {}},
      {"WriteBadExpectedBeforeIdentify", write(kIdentity, "", "1234ABCD"), {}, ErrorCode::InvalidEpc, none, false, {}},
      {"WriteBadDeviceBeforeIdentify", write("", "3000ABCD", "1234ABCD"), {}, ErrorCode::InvalidEpc, none, false, {}},
      {"UnknownAction", unknownAction("Identify"), {}, ErrorCode::InvalidRequest, none, false, {}},
      {"EmptyAction", unknownAction(""), {}, ErrorCode::InvalidRequest, none, false, {}},
  };
}

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Execute, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what an interrupted write left ----

struct Recovery {
  // Names the situation the journal and the reader are in when the run starts.
  const char* name;
  friend void PrintTo(const Recovery& c, std::ostream* os) { *os << c.name; }
  // The notes found at the start, from reader identity to the mode to be put back.
  std::map<std::string, std::uint8_t> records;
  std::vector<Answer> script;
  // The outcome of the whole run. RestoreFailed means that the power was not read at all.
  Outcome outcome;
  std::vector<std::string> trace;
  // The note must be gone once the mode is settled and must still be there after a failure, so
  // that the next run can try again.
  std::map<std::string, std::uint8_t> recordsAfter;
  // The exact text on stderr, including the line end; empty where the recovery failed or had
  // nothing to do.
  std::string diagnostics;
  std::set<std::string> unconfirmed = {};  // the notes a failed restore of their write marked
  // A mark goes away together with its note and stays if the restore fails again.
  std::set<std::string> unconfirmedAfter = {};
};

// The fixture of the recovery table. The plain tests further down use the same name but not this
// class.
class ExecuteRecovers : public ::testing::TestWithParam<Recovery> {};

// Asks for the power in every row, since that action changes nothing itself: a configuration
// command in the trace can come only from the recovery.
TEST_P(ExecuteRecovers, TheModeLeftByAnInterruptedWriteBeforeItsOwnAction) {
  const Recovery& c = GetParam();
  ScriptedReader reader(c.script);
  MemoryJournal journal;
  // Fills the journal before execute runs, as if an earlier run had left these notes.
  journal.records = c.records;
  journal.unconfirmed = c.unconfirmed;
  bool uncertain = false;
  ::testing::internal::CaptureStderr();
  const Outcome outcome = outcomeOf([&] { execute(reader, request(Action::GetPower, kIdentity), uncertain, journal); });
  // Ends the capture begun before the call; both are needed, or the output of one row would be
  // lost or mixed with another's.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostics);
  EXPECT_EQ(outcome, c.outcome);
  // Putting a mode back does not touch the tag, so even a failed recovery leaves this false.
  EXPECT_FALSE(uncertain);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_EQ(journal.records, c.recordsAfter);
  EXPECT_EQ(journal.unconfirmed, c.unconfirmedAfter);
  EXPECT_TRUE(reader.scriptUsedUp());
}

// The mode read after Identify decides. In mode 0 the saved mode is written and read back: a note
// of 2 gives 10, 2302, 240202, 2302, and then 2305 for the power. In another mode nothing is
// written and the note is dropped. If the read fails, the change is refused or the read-back
// differs, the run ends with RestoreFailed and keeps the note. A note for another reader causes no
// mode read.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecuteRecovers,
    ::testing::Values(Recovery{"ModePutBackAndReadBack",
                               {{kIdentity, 2}},
                               {kIdentified, frame(modeReply(0)), frame(writeConfigReply()), frame(modeReply(2)),
                                frame(powerReply(25))},
                               returned(),
                               {"10", "2302", "240202", "2302", "2305"},
                               {},
                               "restored mode 2 left by an interrupted write\n"},
                      // Out of the write mode, the mode was put back or set since: it stays.
                      Recovery{"ModeSetSinceIsLeftAndTheNoteSettled",
                               {{kIdentity, 2}},
                               {kIdentified, frame(modeReply(1)), frame(powerReply(25))},
                               returned(),
                               {"10", "2302", "2305"},
                               {},
                               "kx20: the reader is in mode 1, not the write mode 0, so mode 2 left by an interrupted "
                               "write was put back or set since: the note is settled and the mode left as it is\n"},
                      Recovery{"ModeNoWriteSetsIsLeftAsWell",
                               {{kIdentity, 2}},
                               {kIdentified, frame(modeReply(7)), frame(powerReply(25))},
                               returned(),
                               {"10", "2302", "2305"},
                               {},
                               "kx20: the reader is in mode 7, not the write mode 0, so mode 2 left by an interrupted "
                               "write was put back or set since: the note is settled and the mode left as it is\n"},
                      Recovery{"ModeThatCannotBeReadKeepsTheNote",
                               {{kIdentity, 2}},
                               {kIdentified, timeout()},
                               ErrorCode::RestoreFailed,
                               {"10", "2302"},
                               {{kIdentity, 2}},
                               ""},
                      Recovery{"ModeThatDoesNotStick",
                               {{kIdentity, 1}},
                               {kIdentified, frame(modeReply(0)), frame(writeConfigReply()), frame(modeReply(0))},
                               ErrorCode::RestoreFailed,
                               {"10", "2302", "240201", "2302"},
                               {{kIdentity, 1}},
                               ""},
                      Recovery{"ModeChangeRefused",
                               {{kIdentity, 1}},
                               {kIdentified, frame(modeReply(0)), frame(writeConfigReply(0))},
                               ErrorCode::RestoreFailed,
                               {"10", "2302", "240201"},
                               {{kIdentity, 1}},
                               ""},
                      // No write was interrupted: the line names what left the note.
                      Recovery{"ModeLeftByAnUnconfirmedRestore",
                               {{kIdentity, 2}},
                               {kIdentified, frame(modeReply(0)), frame(writeConfigReply()), frame(modeReply(2)),
                                frame(powerReply(25))},
                               returned(),
                               {"10", "2302", "240202", "2302", "2305"},
                               {},
                               "restored mode 2 left by a restore that could not be "
                               "confirmed\n",
                               {kIdentity},
                               {}},
                      Recovery{"UnconfirmedRestoreThatFailsAgainKeepsItsMark",
                               {{kIdentity, 1}},
                               {kIdentified, frame(modeReply(0)), frame(writeConfigReply(0))},
                               ErrorCode::RestoreFailed,
                               {"10", "2302", "240201"},
                               {{kIdentity, 1}},
                               "",
                               {kIdentity},
                               {kIdentity}},
                      Recovery{"RecordOfAnotherReaderLeftAlone",
                               {{kOtherReader, 2}},
                               {kIdentified, frame(powerReply(25))},
                               returned(),
                               {"10", "2305"},
                               {{kOtherReader, 2}},
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader may still be answering the killed write's last command, so the
// Identify waits behind it; no stop, whenever it came, cuts the Identify or
// the recovery, and it is honoured once the mode is back.
TEST(ExecuteRecovers, BeforeAStopSignalAndBehindTheKilledRunsLastAnswer) {
  // There is no answer for the power read, because the stop must take effect before it is sent.
  ScriptedReader reader({stopDuring(kIdentified), frame(modeReply(0)), frame(writeConfigReply()), frame(modeReply(2))});
  // The stop is already pending when execute begins, and the script raises another during the
  // Identify; neither may cut the recovery.
  reader.requestStop();
  MemoryJournal journal;
  journal.records = {{kIdentity, 2}};
  bool uncertain = false;
  ::testing::internal::CaptureStderr();
  // Interrupted is raised only after the recovery, which the trace and the empty journal below
  // confirm.
  EXPECT_THROW(execute(reader, request(Action::GetPower, kIdentity), uncertain, journal), Interrupted);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reader.trace, (std::vector<std::string>{"10", "2302", "240202", "2302"}));
  // With a note made here, even the Identify runs under Never, so the two lists are the same.
  EXPECT_EQ(reader.tracedUnder(StopPolicy::Never), reader.trace);
  // Only the Identify waits longer. Once it is answered, nothing of the earlier run can still be
  // ahead of the next reply.
  EXPECT_EQ(reader.patientTrace, (std::vector<std::string>{"10"}));
  EXPECT_TRUE(journal.records.empty());
}

// A reader moved from another port was unplugged on the way: nothing of the
// killed run is still under way, so its Identify waits no longer than usual;
// what it was left is put back as surely.
TEST(ExecuteRecovers, AReaderMovedHereGetsItsModeBackBeforeAStopSignal) {
  // The stop comes while the mode is being changed. The read-back still has to follow, as the note
  // may be dropped only after it.
  ScriptedReader reader({kIdentified, frame(modeReply(0)), stopDuring(frame(writeConfigReply())), frame(modeReply(2))});
  MemoryJournal journal;
  journal.records = {{kIdentity, 2}};
  // Marks the note as made for the reader at another place, which is the one difference from the
  // test above that changes the Identify.
  journal.notedElsewhere = true;
  bool uncertain = false;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(execute(reader, request(Action::GetPower, kIdentity), uncertain, journal), Interrupted);
  // The message is printed although the run ends with Interrupted, because the mode was put back
  // before the stop was honoured.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "restored mode 2 left by an interrupted write\n");
  EXPECT_EQ(reader.trace, (std::vector<std::string>{"10", "2302", "240202", "2302"}));
  EXPECT_TRUE(reader.patientTrace.empty());
  // The Identify is missing from this list: here a stop may still affect it, and the protection
  // begins with the recovery's mode read.
  EXPECT_EQ(reader.tracedUnder(StopPolicy::Never), (std::vector<std::string>{"2302", "240202", "2302"}));
  EXPECT_TRUE(journal.records.empty());
}

// The ordinary case to compare with the two tests above: with an empty journal the Identify
// neither waits longer nor holds back a stop.
TEST(ExecuteRecovers, NothingWaitsLongerWithoutANote) {
  ScriptedReader reader({kIdentified});
  MemoryJournal journal;
  bool uncertain = false;
  execute(reader, request(Action::Identify, ""), uncertain, journal);
  EXPECT_TRUE(reader.patientTrace.empty());
  // The trace is the Identify alone, so this says that it ran under Anywhere.
  EXPECT_EQ(reader.tracedUnder(StopPolicy::Anywhere), reader.trace);
}

}  // namespace
}  // namespace kx20::macos
