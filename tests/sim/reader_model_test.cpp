/*
 * Checks how the simulated reader answers commands and what each answer leaves behind in its
 * state. A test builds a ReaderModel from a fixed starting state, may change it or order faults
 * through runConsoleCommand, and hands a command frame to answer(). The Reaction that comes back
 * holds reports, which the helpers join into one reply frame to compare. The session tests put a
 * ReaderSession in front, so that a command arrives as output reports. State and fault orders live
 * in the model, while being hung belongs to the session.
 */
#include "reader_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/command_codes.h"
#include "reader_session.h"
#include "support/reader_fixtures.h"
#include "transport/frame_codec.h"

namespace kx20::sim {
namespace {

// The codes as the tool and the simulator take them.
constexpr std::uint8_t kIdentifyCode = code(Command::Identify);
constexpr std::uint8_t kFastReadCode = code(Command::FastRead);
constexpr std::uint8_t kWriteEpcCode = code(Command::WriteEpc);
constexpr std::uint8_t kReadConfigCode = code(Command::ReadConfig);
constexpr std::uint8_t kWriteConfigCode = code(Command::WriteConfig);

ReaderState reader() {
  // The identity is left zero here and filled by the copy below; then come the tag's EPC, power 20
  // and mode 0. The console test relies on these values when it expects "ok mode=0 power=20
  // tag=3000ABCD".
  ReaderState state{{}, ByteVector{0x30, 0x00, 0xAB, 0xCD}, 20, 0};
  std::copy(testsupport::kIdentityBytes.begin(), testsupport::kIdentityBytes.end(), state.identity.begin());
  return state;
}

CommandFrame command(std::uint8_t code, const ByteVector& payload = {}) {
  const ByteVector frame = buildFrame(code, payload);
  return CommandFrame{code, payload, frame};
}

// The frame the reaction's reports carry, joined.
ByteVector carried(const Reaction& reaction) {
  ByteVector bytes;
  for (const ByteVector& report : reaction.inputReports) {
    // The result is used without a check, so every report in the reaction must be one that
    // carriedBytes accepts. A reaction without reports gives an empty vector.
    const auto part = carriedBytes(report);
    bytes.insert(bytes.end(), part->begin(), part->end());
  }
  return bytes;
}

// Byte 6 of a reply frame holds the status. For a reaction that carries no reports at() throws,
// which fails the test instead of reading past the end.
std::uint8_t statusOf(const Reaction& reaction) { return carried(reaction).at(6); }

TEST(ReaderSession, AnswersACommandSplitOverOutputReports) {
  ReaderModel model(reader(), {}, SimLog());
  ReaderSession session(model);
  // Payload of a tag write: the number of 16-bit words, four password bytes, then the words. Here
  // 2 words make the 4 bytes 12 34 56 78 that must end up as the tag's EPC.
  const ByteVector frame = buildFrame(kWriteEpcCode, {0x02, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
  // At 7 frame bytes to an 8-byte report this takes three reports, and the first two must give no
  // reaction, since the frame is still incomplete.
  const auto reports = splitIntoReports(frame, 7, 8);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(session.takeOutputReport(reports[0]).empty());
  EXPECT_TRUE(session.takeOutputReport(reports[1]).empty());
  const auto reactions = session.takeOutputReport(reports[2]);
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(statusOf(reactions[0]), 1);
  EXPECT_EQ(model.state().epc, (ByteVector{0x12, 0x34, 0x56, 0x78}));
}

// A hang takes the report that completed the command, which is not carried
// out, and every later report of the session; a new session is taken again.
TEST(ReaderSession, AHangTakesNoMoreReportsUntilTheHostConnectsAnew) {
  ReaderModel model(reader(), {}, SimLog());
  ASSERT_EQ(model.runConsoleCommand("fault writeconfig hang").line, "ok");
  ReaderSession session(model);
  const auto toMode2 = splitIntoReports(buildFrame(kWriteConfigCode, {0x02, 0x02}), 63, 64);
  const auto reactions = session.takeOutputReport(toMode2[0]);
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(reactions[0].kind, Reaction::Kind::Hang);
  EXPECT_TRUE(session.hung());
  EXPECT_EQ(model.state().mode, 0);
  EXPECT_TRUE(session.takeOutputReport(splitIntoReports(buildFrame(kIdentifyCode, {}), 63, 64)[0]).empty());
  // The fault was ordered for one command and is used up, and the hung state stays with the old
  // session. The same report is therefore carried out now, and the mode becomes 2.
  ReaderSession anew(model);
  EXPECT_FALSE(anew.hung());
  EXPECT_EQ(statusOf(anew.takeOutputReport(toMode2[0]).at(0)), 1);
  EXPECT_EQ(model.state().mode, 2);
}

struct Refusal {
  const char* name;
  std::uint8_t code;
  ByteVector payload;
  bool withTag = true;
  std::uint8_t mode = 0;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ReaderRefuses : public ::testing::TestWithParam<Refusal> {};

// Comparing with a whole built frame also checks that a refusal repeats the command's code and
// carries no data. The state is compared with start, not with reader(), because a case may remove
// the tag or set another mode.
TEST_P(ReaderRefuses, WithStatusZeroAndNoChange) {
  ReaderState start = reader();
  if (!GetParam().withTag) {
    start.epc.reset();
  }
  start.mode = GetParam().mode;
  ReaderModel model(start, {}, SimLog());
  const Reaction reaction = model.answer(command(GetParam().code, GetParam().payload));
  EXPECT_EQ(carried(reaction), buildReplyFrame(GetParam().code, 0, {}));
  EXPECT_EQ(model.state().epc, start.epc);
  EXPECT_EQ(model.state().power, start.power);
  EXPECT_EQ(model.state().mode, start.mode);
}

// Limits are tested one step beyond: mode 3 where 2 is the highest, power 31 where 30 is.
// WriteWordsMissing announces 2 words but brings 2 bytes instead of 4, and WritePassword differs
// from a good write only in its last password byte.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRefuses,
    ::testing::Values(Refusal{"WriteWithoutTag", kWriteEpcCode, {0x01, 0, 0, 0, 0, 0x12, 0x34}, false},
                      Refusal{"WriteNoWords", kWriteEpcCode, {0x00, 0, 0, 0, 0}},
                      Refusal{"WriteWordsMissing", kWriteEpcCode, {0x02, 0, 0, 0, 0, 0x12, 0x34}},
                      Refusal{"WritePassword", kWriteEpcCode, {0x01, 0, 0, 0, 1, 0x12, 0x34}},
                      Refusal{"WriteOutsideModeZero", kWriteEpcCode, {0x01, 0, 0, 0, 0, 0x12, 0x34}, true, 1},
                      Refusal{"ModeAboveTwo", kWriteConfigCode, {0x02, 0x03}},
                      Refusal{"PowerAboveThirty", kWriteConfigCode, {0x05, 31}},
                      Refusal{"UnknownParameter", kWriteConfigCode, {0x07, 1}},
                      Refusal{"ReadUnknownParameter", kReadConfigCode, {0x07}}, Refusal{"UnknownCommand", 0x55, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderModel, AnswersLikeAReader) {
  ReaderModel model(reader(), {}, SimLog());
  // The data is the EPC's length in bytes, 4, followed by the EPC itself.
  EXPECT_EQ(carried(model.answer(command(kFastReadCode))),
            buildReplyFrame(kFastReadCode, 1, ByteVector{0x04, 0x30, 0x00, 0xAB, 0xCD}));
  EXPECT_EQ(statusOf(model.answer(command(kWriteConfigCode, {0x05, 30}))), 1);
  EXPECT_EQ(carried(model.answer(command(kReadConfigCode, {0x05}))),
            buildReplyFrame(kReadConfigCode, 1, ByteVector{0x05, 30}));
  EXPECT_EQ(statusOf(model.answer(command(kWriteConfigCode, {0x02, 2}))), 1);
  EXPECT_EQ(model.state().mode, 2);
  ASSERT_EQ(model.runConsoleCommand("notag").line, "ok");
  EXPECT_EQ(carried(model.answer(command(kFastReadCode))), buildReplyFrame(kFastReadCode, 0, {}));
}

TEST(ReaderModel, TellsItsStateOnTheConsole) {
  ReaderModel model(reader(), {}, SimLog());
  EXPECT_EQ(model.runConsoleCommand("state").line, "ok mode=0 power=20 tag=3000ABCD");
  ASSERT_EQ(model.runConsoleCommand("notag").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("mode 2").line, "ok");
  EXPECT_EQ(model.runConsoleCommand("state").line, "ok mode=2 power=20 tag=none");
  EXPECT_EQ(model.runConsoleCommand("state now").line.rfind("error: ", 0), 0u);
}

TEST(ReaderModel, FaultsApplyInOrderForTheirCountsThenStop) {
  ReaderModel model(reader(), {std::size_t{64}, std::chrono::milliseconds(50), ""}, SimLog());
  ASSERT_EQ(model.runConsoleCommand("fault identify noreply 2").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("fault identify delay 700").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("fault fastread drop").line, "ok");
  // Identify commands use up their orders in turn: two silent answers, then the delayed one, then
  // normal service. They leave the drop alone, which waits for a fast read.
  EXPECT_EQ(model.answer(command(kIdentifyCode)).kind, Reaction::Kind::Silent);
  EXPECT_EQ(model.answer(command(kIdentifyCode)).kind, Reaction::Kind::Silent);
  const Reaction delayed = model.answer(command(kIdentifyCode));
  EXPECT_EQ(delayed.kind, Reaction::Kind::Send);
  // The ordered delay replaces the latency of the settings: 700 ms, not 750.
  EXPECT_EQ(delayed.delay, std::chrono::milliseconds(700));
  const Reaction normal = model.answer(command(kIdentifyCode));
  EXPECT_EQ(normal.delay, std::chrono::milliseconds(50));
  EXPECT_EQ(normal.inputReports.size(), 1u);
  EXPECT_EQ(model.answer(command(kFastReadCode)).kind, Reaction::Kind::Drop);
  EXPECT_EQ(model.answer(command(kFastReadCode)).kind, Reaction::Kind::Send);
  // fault clear takes back whatever is still ordered.
  ASSERT_EQ(model.runConsoleCommand("fault writeepc noreply 5").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("fault clear").line, "ok");
  EXPECT_EQ(model.answer(command(kWriteEpcCode, {0x01, 0, 0, 0, 0, 0x12, 0x34})).kind, Reaction::Kind::Send);
}

TEST(ReaderModel, FaultOrdersAreBoundedAndMakeRoomAsTheyAreUsedOrCleared) {
  ReaderModel model(reader(), {}, SimLog());
  for (std::size_t i = 0; i < FaultPlan::kMaxOrders; ++i) {
    ASSERT_EQ(model.runConsoleCommand("fault identify garbage").line, "ok");
  }
  // The bound counts the orders for all commands together: 1024 for identify leave no room for one
  // on fastread.
  const std::string refused = model.runConsoleCommand("fault fastread noreply").line;
  EXPECT_EQ(refused.rfind("error: 1024 faults are ordered already", 0), 0u) << refused;
  model.answer(command(kIdentifyCode));  // one used up: room for one more
  EXPECT_EQ(model.runConsoleCommand("fault fastread noreply").line, "ok");
  // One order was used and one added, so the plan is full at 1024 again.
  EXPECT_NE(model.runConsoleCommand("fault fastread noreply").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("fault clear").line, "ok");
  EXPECT_EQ(model.runConsoleCommand("fault fastread noreply").line, "ok");
}

TEST(ReaderModel, AForcedStatusIsNotCarriedOut) {
  ReaderModel model(reader(), {}, SimLog());
  ASSERT_EQ(model.runConsoleCommand("fault writeepc status 1").line, "ok");
  ASSERT_EQ(model.runConsoleCommand("fault fastread status 5").line, "ok");
  // The reply claims success while the tag keeps its old EPC, so a forced status 1 does not mean
  // that the write took place.
  EXPECT_EQ(carried(model.answer(command(kWriteEpcCode, {0x01, 0, 0, 0, 0, 0x12, 0x34}))),
            buildReplyFrame(kWriteEpcCode, 1, {}));
  EXPECT_EQ(model.state().epc, (ByteVector{0x30, 0x00, 0xAB, 0xCD}));
  EXPECT_EQ(carried(model.answer(command(kFastReadCode))), buildReplyFrame(kFastReadCode, 5, {}));
}

// What kx20-sim(1) says each fault leaves done: a mode switch to 2 under it.
struct FaultCase {
  // Doubles as the tail of the console command, so it may hold an argument, as "status 1" does.
  const char* name;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
  Reaction::Kind reaction;
  bool carriedOut;
};

class FaultLeavesDone : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultLeavesDone, WhatTheManualSays) {
  ReaderModel model(reader(), {}, SimLog());
  ASSERT_EQ(model.runConsoleCommand(std::string("fault writeconfig ") + GetParam().name).line, "ok");
  EXPECT_EQ(model.answer(command(kWriteConfigCode, {0x02, 2})).kind, GetParam().reaction);
  // The model starts in mode 0, so mode 2 afterwards shows that the switch was carried out. Only
  // this tells lostreply from noreply, as the host sees silence in both cases.
  EXPECT_EQ(model.state().mode, GetParam().carriedOut ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultLeavesDone,
                         ::testing::Values(FaultCase{"noreply", Reaction::Kind::Silent, false},
                                           FaultCase{"lostreply", Reaction::Kind::Silent, true},
                                           FaultCase{"status 1", Reaction::Kind::Send, false},
                                           FaultCase{"status 0", Reaction::Kind::Send, false},
                                           FaultCase{"garbage", Reaction::Kind::Send, true},
                                           FaultCase{"split", Reaction::Kind::Send, true},
                                           FaultCase{"delay 900", Reaction::Kind::Send, true},
                                           FaultCase{"drop", Reaction::Kind::Drop, false}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Test names may not contain spaces: "delay 900" becomes delay900.
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace kx20::sim
