/*
 * Runs writeEpc against a reader that plays back a script of answers and records what it was sent.
 * The table walks through mode read, switch to mode 0, tag check, write, verifying read and
 * restore, and breaks each step in turn. Every row fixes the outcome, the uncertain flag and the
 * exact trace, while the journal expectations are derived from that trace. The single tests after
 * it cover what the table cannot show: the error code and stop policy of each exchange, a request
 * for another reader, and an exception that is not one of the error codes.
 */
#include "executor/epc_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "common/action.h"
#include "support/memory_journal.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20::macos {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

// The tag holds 3000ABCD and is to get 1234ABCD.
const Answer kOldTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
// The same answer means opposite things on the two sides of the write: before it this tag is
// TagChanged, after it this is the proof of success. kOldTag is the reverse, giving VerifyFailed
// after the write.
const Answer kNewTag = frame(tagReply({0x12, 0x34, 0xAB, 0xCD}));
// One such answer is only retried; three in a row end the step with NoTag, before the write as
// well as after it.
const Answer kNoTag = frame(noTagReply());
// Answers both the switch to mode 0 and the restore, as both are the same command with a different
// last byte.
const Answer kConfigOk = frame(writeConfigReply());
// A reply that arrives but carries status 0. Unlike a timeout it settles that the switch was not
// taken, so no mode read follows the restore.
const Answer kConfigRefused = frame(writeConfigReply(0));
const Answer kWriteOk = frame(writeEpcReply());
// Answers the Identify sent after a read that followed a timeout. It must name the same reader,
// otherwise the step ends with TagChanged.
const Answer kIdentified = frame(identifyReply());
// The answer to 2302. In these rows 0 needs no switch and no restore, 1 and 2 are saved, switched
// away from and put back, and 3 is refused with ReadConfigFailed.
Answer mode(std::uint8_t value) { return frame(modeReply(value)); }

// The write command as it appears in the trace, with the new EPC as its last eight digits. Writing
// 3000ABCD instead changes only that tail.
const char* const kWrite = "0402000000001234ABCD";

// One row of the table. script and trace must be changed together: each command in the trace uses
// up one answer of the script, while a "pause" uses none.
struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::vector<Answer> script;
  Outcome outcome;
  // True once the write command has been attempted, even if sending it failed or the whole write
  // succeeded. It tells whether the tag may have changed, not whether something went wrong.
  bool uncertain;
  std::vector<std::string> trace;
};

// Names the same reader as the Result the tests pass in, so that the check of the device lets the
// write begin.
Request writeRequest() { return Request{actionName(Action::Write), kIdentity, "3000ABCD", "1234ABCD", ""}; }

class EpcWrite : public ::testing::TestWithParam<Case> {};

// Checks one row, then works out from its trace what the journal must have seen. A row therefore
// needs no journal column, but its trace has to be right for these checks to mean anything.
TEST_P(EpcWrite, RestoresTheModeAndReportsTheRightFailure) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  // The identity comes in already filled, since writeEpc compares it with the device of the
  // request; the EPC is left for writeEpc to set.
  Result result{kIdentity, "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  const Outcome outcome = outcomeOf([&] { writeEpc(reader, writeRequest(), result, uncertain, journal); });
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(uncertain, c.uncertain);
  EXPECT_EQ(reader.trace, c.trace);
  // Leftover answers would mean that fewer exchanges took place than the row describes.
  EXPECT_TRUE(reader.scriptUsedUp());
  // On a failure the EPC in the result is not checked.
  if (outcome == returned()) {
    EXPECT_EQ(result.epc, "1234ABCD");
  }
  // The saved mode is in the journal from before the switch until the restore
  // is confirmed; it stays when the restore failed, marked so.
  const auto restore = std::find_if(c.trace.rbegin(), c.trace.rend(),
                                    [](const std::string& sent) { return sent.rfind("24020", 0) == 0; });
  // The search runs from the back, so it finds the restore and not the switch, which has the same
  // prefix: in 2302, 240200, ..., 240202 it stops at 240202. Rows that start in mode 0 or fail at
  // the mode read have neither, and then the journal must stay untouched.
  if (restore == c.trace.rend()) {
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_TRUE(reader.earlyPreDrains.empty());
  } else {
    // The note is written while the switch's pre-drain waits anyway.
    EXPECT_EQ(reader.earlyPreDrains, std::vector<std::size_t>{1});
    // The switch comes straight after the mode read, with no pause or other command between them.
    EXPECT_EQ(c.trace[1], "240200");
    // The sixth digit is the mode, so 240202 gives "2" and the first journal call must be "record
    // 2".
    const std::string saved = restore->substr(5);
    // A failed restore hides any earlier failure: the row reports RestoreFailed even if the write
    // or the verification had failed before.
    const bool restoreFailed = outcome == ErrorCode::RestoreFailed;
    EXPECT_EQ(journal.calls.front(), "record " + saved);
    EXPECT_EQ(journal.calls.back(), restoreFailed ? "mark unconfirmed " + saved : "forget");
    // One note before the switch and one call to settle or mark it; a retried tag read must not
    // touch the journal again.
    EXPECT_EQ(journal.calls.size(), 2u);
    // After a failed restore the record has to survive, because it is what a later run needs to
    // put the mode back.
    EXPECT_EQ(journal.records.count(kIdentity), restoreFailed ? 1u : 0u);
    EXPECT_EQ(journal.unconfirmed.count(kIdentity), restoreFailed ? 1u : 0u);
  }
}

// To read a row, pair answers with commands and skip the pauses. In SuccessModeTwoRestored,
// mode(2) answers 2302, the first kConfigOk answers 240200, kOldTag answers the 07 after the
// pause, kWriteOk answers the write, kNewTag answers the 07 after the second pause, and the last
// kConfigOk answers 240202. When the switch went unanswered, a confirmed restore is followed by
// one more 2302, and only the saved mode read back there counts as restored.
std::vector<Case> cases() {
  // The start of a run in mode 0, up to and including the first tag read; tails passed to with
  // begin after that read.
  const std::vector<std::string> pre{"2302", "pause", "07"};
  // The same start for modes 1 and 2, with the switch added. A row using it needs a restore in its
  // tail, 240201 or 240202 to match the mode it began with.
  const std::vector<std::string> switched{"2302", "240200", "pause", "07"};
  // Takes head by value, so the shared beginnings stay unchanged from row to row.
  auto with = [](std::vector<std::string> head, std::initializer_list<const char*> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  return {
      // Before the guarded steps: raised at once, the mode untouched.
      {"ModeThree", {mode(3)}, ErrorCode::ReadConfigFailed, false, {"2302"}},
      {"ModeReadTimeout", {timeout()}, ErrorCode::ReadConfigFailed, false, {"2302"}},
      {"ModeEchoOfPower", {frame(configReply(0x05, 0))}, ErrorCode::ReadConfigFailed, false, {"2302"}},
      {"ModeStatusZero", {frame(replyFrame(0x23, 0, {0x02, 0}))}, ErrorCode::ReadConfigFailed, false, {"2302"}},
      {"ModeReadSendFails", {raise(ErrorCode::HidSendFailed)}, ErrorCode::HidSendFailed, false, {"2302"}},

      // Guarded steps all succeed.
      {"SuccessModeZero", {mode(0), kOldTag, kWriteOk, kNewTag}, returned(), true, with(pre, {kWrite, "pause", "07"})},
      {"SuccessModeTwoRestored",
       {mode(2), kConfigOk, kOldTag, kWriteOk, kNewTag, kConfigOk},
       returned(),
       true,
       with(switched, {kWrite, "pause", "07", "240202"})},
      // The third read's answer may be the second one's, late: an Identify
      // answered after it proves the read that follows.
      {"SuccessAfterRetries",
       {mode(0), kNoTag, timeout(), kOldTag, kIdentified, kOldTag, kWriteOk, kNoTag, kNewTag},
       returned(),
       true,
       with(pre, {"07", "07", "10", "07", kWrite, "pause", "07", "07"})},
      {"SuccessRestoreTimesOut",
       {mode(1), kConfigOk, kOldTag, kWriteOk, kNewTag, timeout()},
       ErrorCode::RestoreFailed,
       true,
       {"2302", "240200", "pause", "07", kWrite, "pause", "07", "240201"}},
      {"SuccessRestoreRefused",
       {mode(2), kConfigOk, kOldTag, kWriteOk, kNewTag, kConfigRefused},
       ErrorCode::RestoreFailed,
       true,
       with(switched, {kWrite, "pause", "07", "240202"})},

      // A failure before the write command: uncertain stays false.
      {"SwitchFailsRestored",
       {mode(2), kConfigRefused, kConfigOk},
       ErrorCode::SetConfigFailed,
       false,
       {"2302", "240200", "240202"}},
      {"SwitchFailsRestoreFails",
       {mode(2), timeout(), timeout()},
       ErrorCode::RestoreFailed,
       false,
       {"2302", "240200", "240202"}},
      {"NoTagBeforeWrite", {mode(0), kNoTag, kNoTag, kNoTag}, ErrorCode::NoTag, false, with(pre, {"07", "07"})},
      {"NoTagBeforeWriteRestored",
       {mode(1), kConfigOk, kNoTag, kNoTag, kNoTag, kConfigOk},
       ErrorCode::NoTag,
       false,
       with(switched, {"07", "07", "240201"})},
      {"ReaderErrorBeforeWrite", {mode(0), frame(replyFrame(0x07, 0x05))}, ErrorCode::InvalidInventory, false, pre},
      {"OtherTag", {mode(0), kNewTag}, ErrorCode::TagChanged, false, pre},
      {"OtherTagRestored",
       {mode(2), kConfigOk, kNewTag, kConfigOk},
       ErrorCode::TagChanged,
       false,
       with(switched, {"240202"})},
      {"OtherTagRestoreFails",
       {mode(2), kConfigOk, kNewTag, kConfigRefused},
       ErrorCode::RestoreFailed,
       false,
       with(switched, {"240202"})},
      {"LongerTagWithSamePrefix",
       {mode(0), frame(tagReply({0x30, 0x00, 0xAB, 0xCD, 0x00, 0x00}))},
       ErrorCode::TagChanged,
       false,
       pre},

      // An answer that may be a late one decides nothing.
      {"LateAnswerThenOtherTag",
       {mode(2), kConfigOk, timeout(), kOldTag, kIdentified, kNewTag, kConfigOk},
       ErrorCode::TagChanged,
       false,
       with(switched, {"07", "10", "07", "240202"})},
      {"LateAnswerEveryTime",
       {mode(0), timeout(), kOldTag, kIdentified, timeout(), kOldTag, kIdentified, timeout(), kOldTag},
       ErrorCode::ReadTimeout,
       false,
       with(pre, {"07", "10", "07", "07", "10", "07", "07"})},
      {"LateAnswerThenAnotherReader",
       {mode(0), timeout(), kOldTag, frame(identifyReply({1, 2, 3, 4, 5, 6, 7, 8, 9}))},
       ErrorCode::TagChanged,
       false,
       with(pre, {"07", "10"})},
      {"SwitchUnansweredModeReadBack",
       {mode(2), timeout(), kConfigOk, mode(2)},
       ErrorCode::SetConfigFailed,
       false,
       {"2302", "240200", "240202", "2302"}},
      {"SwitchUnansweredRestoreNotTaken",
       {mode(1), timeout(), kConfigOk, mode(0)},
       ErrorCode::RestoreFailed,
       false,
       {"2302", "240200", "240201", "2302"}},
      {"SwitchUnansweredModeCannotBeRead",
       {mode(1), timeout(), kConfigOk, timeout()},
       ErrorCode::RestoreFailed,
       false,
       {"2302", "240200", "240201", "2302"}},

      // A stop signal: an exchange that went out is waited for, the stop is
      // honoured before the next one or after a pause, the mode is put back.
      {"StopDuringTheSwitch",
       {mode(2), stopDuring(kConfigOk), kConfigOk},
       ErrorCode::Interrupted,
       false,
       {"2302", "240200", "pause", "240202"}},
      {"StopDuringAnUnansweredSwitch",
       {mode(2), stopDuring(timeout()), kConfigOk, mode(2)},
       ErrorCode::SetConfigFailed,
       false,
       {"2302", "240200", "240202", "2302"}},
      {"StopDuringTheTagCheck",
       {mode(1), kConfigOk, stopDuring(kOldTag), kConfigOk},
       ErrorCode::Interrupted,
       false,
       with(switched, {"240201"})},
      {"StopDuringTheWrite",
       {mode(2), kConfigOk, kOldTag, stopDuring(kWriteOk), kConfigOk},
       ErrorCode::Interrupted,
       true,
       with(switched, {kWrite, "pause", "240202"})},
      {"StopWhileTheWriteTimesOut",
       {mode(2), kConfigOk, kOldTag, stopDuring(timeout()), kConfigOk},
       ErrorCode::WriteFailed,
       true,
       with(switched, {kWrite, "240202"})},
      {"StopDuringTheWriteModeZero",
       {mode(0), kOldTag, stopDuring(kWriteOk)},
       ErrorCode::Interrupted,
       true,
       with(pre, {kWrite, "pause"})},
      {"StopDuringTheVerifyReadItSucceeds",
       {mode(1), kConfigOk, kOldTag, kWriteOk, stopDuring(kNewTag), kConfigOk},
       returned(),
       true,
       with(switched, {kWrite, "pause", "07", "240201"})},

      // A failure from the write command on: uncertain is true.
      {"WriteTimesOut", {mode(0), kOldTag, timeout()}, ErrorCode::WriteFailed, true, with(pre, {kWrite})},
      {"WriteRefusedRestored",
       {mode(2), kConfigOk, kOldTag, frame(writeEpcReply(0)), kConfigOk},
       ErrorCode::WriteFailed,
       true,
       with(switched, {kWrite, "240202"})},
      {"WriteReplyNineBytes",
       {mode(0), kOldTag, frame(replyFrame(0x04, 1, {0x00}))},
       ErrorCode::WriteFailed,
       true,
       with(pre, {kWrite})},
      {"WriteSendFails",
       {mode(0), kOldTag, raise(ErrorCode::HidSendFailed)},
       ErrorCode::HidSendFailed,
       true,
       with(pre, {kWrite})},
      {"WriteFailsRestoreFails",
       {mode(2), kConfigOk, kOldTag, timeout(), timeout()},
       ErrorCode::RestoreFailed,
       true,
       with(switched, {kWrite, "240202"})},
      {"NoTagAfterWrite",
       {mode(2), kConfigOk, kOldTag, kWriteOk, kNoTag, kNoTag, kNoTag, kConfigOk},
       ErrorCode::NoTag,
       true,
       with(switched, {kWrite, "pause", "07", "07", "07", "240202"})},
      {"VerifyDiffers",
       {mode(0), kOldTag, kWriteOk, kOldTag},
       ErrorCode::VerifyFailed,
       true,
       with(pre, {kWrite, "pause", "07"})},
      {"VerifyDiffersRestored",
       {mode(1), kConfigOk, kOldTag, kWriteOk, kOldTag, kConfigOk},
       ErrorCode::VerifyFailed,
       true,
       with(switched, {kWrite, "pause", "07", "240201"})},
      {"VerifyDiffersRestoreFails",
       {mode(1), kConfigOk, kOldTag, kWriteOk, kOldTag, timeout()},
       ErrorCode::RestoreFailed,
       true,
       with(switched, {kWrite, "pause", "07", "240201"})},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, EpcWrite, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The device is compared before anything is sent, so a reader other than the requested one does
// not even get the mode read, and the tag cannot have changed.
TEST(EpcWriteChecks, OtherReaderSendsNothing) {
  ScriptedReader reader({});
  Result result{"000FA00102030BC0FE", "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  EXPECT_EQ(outcomeOf([&] { writeEpc(reader, writeRequest(), result, uncertain, journal); }), ErrorCode::TagChanged);
  EXPECT_FALSE(uncertain);
  EXPECT_TRUE(reader.trace.empty());
}

TEST(EpcWriteChecks, EachExchangeCarriesItsOwnErrorCode) {
  ScriptedReader reader({mode(2), kConfigOk, kOldTag, kWriteOk, kNewTag, kConfigOk});
  Result result{kIdentity, "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  writeEpc(reader, writeRequest(), result, uncertain, journal);
  // Pauses have no entry here. The six codes belong to mode read, switch, tag check, write,
  // verifying read and restore, in that order.
  EXPECT_EQ(reader.errorCodes,
            (std::vector<ErrorCode>{ErrorCode::ReadConfigFailed, ErrorCode::SetConfigFailed, ErrorCode::ReadTimeout,
                                    ErrorCode::WriteFailed, ErrorCode::ReadTimeout, ErrorCode::SetConfigFailed}));
}

// The old and new EPC being equal is no shortcut: the command still goes out, and the verifying
// read accepts the old tag because it is now also the wanted one.
TEST(EpcWriteChecks, TheSameEpcAsExpectedIsWrittenAndVerified) {
  ScriptedReader reader({mode(0), kOldTag, kWriteOk, kOldTag});
  Request request = writeRequest();
  request.epc = request.expected;
  Result result{kIdentity, "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  writeEpc(reader, request, result, uncertain, journal);
  EXPECT_EQ(result.epc, "3000ABCD");
  // Entries 0 to 2 are the mode read, the pause and the tag check, so the write is entry 3.
  EXPECT_EQ(reader.trace[3], "0402000000003000ABCD");
}

// The mode read may be cut short (nothing to put back yet); from the switch on
// no wait is, and the restore is not cut at all.
TEST(EpcWriteChecks, EachStepRunsUnderItsStopPolicy) {
  using Policy = StopPolicy;
  ScriptedReader reader({mode(2), kConfigOk, kOldTag, kWriteOk, kNewTag, kConfigOk});
  Result result{kIdentity, "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  writeEpc(reader, writeRequest(), result, uncertain, journal);
  EXPECT_EQ(reader.tracedUnder(Policy::Anywhere), (std::vector<std::string>{"2302"}));
  // Switch, tag check, write and verifying read share this policy: a stop takes effect between
  // them and does not abandon one that is under way.
  EXPECT_EQ(reader.tracedUnder(Policy::BetweenExchanges), (std::vector<std::string>{"240200", "07", kWrite, "07"}));
  EXPECT_EQ(reader.tracedUnder(Policy::Never), (std::vector<std::string>{"240202"}));
}

// The answer to the write is an exception outside the error codes. It must reach the caller with
// its own type, yet the mode is restored first, and uncertain is true because the write had
// already been attempted.
TEST(EpcWriteChecks, FailureOfAnotherKindIsRaisedAgainAfterTheRestore) {
  ScriptedReader reader({mode(2), kConfigOk, kOldTag, outOfMemory(), kConfigOk});
  Result result{kIdentity, "", -1};
  bool uncertain = false;
  MemoryJournal journal;
  EXPECT_THROW(writeEpc(reader, writeRequest(), result, uncertain, journal), std::bad_alloc);
  EXPECT_TRUE(uncertain);
  EXPECT_EQ(reader.trace.back(), "240202");
  EXPECT_TRUE(reader.scriptUsedUp());
}

}  // namespace
}  // namespace kx20::macos
