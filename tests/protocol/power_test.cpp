/*
 * Runs the reading and the setting of the reader's power against a scripted reader that hands out
 * prepared answers and records each command as hex. The read tests send one query and check which
 * replies count as a level. The configure tests go through the whole sequence: compare the
 * reader's identity, check the requested power, read the present level, write, and read again to
 * verify. Besides the result, they compare the recorded commands, so a step that is left out,
 * repeated or sent too early fails even when the result is right.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/action.h"
#include "executor/command_reader.h"
#include "protocol/configure_power.h"
#include "protocol/read_power.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20 {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

struct ReadCase {
  const char* name;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  // The single reply the scripted reader gives to the query.
  Answer answer;
  Outcome expected;
};

class ReadPower : public ::testing::TestWithParam<ReadCase> {};

// A level counts only if the reply has status 1, repeats parameter 0x05, has exactly one byte
// after it, and that byte is at most 30.
TEST_P(ReadPower, AcceptsOnlyAWholeEchoedLevelUpTo30) {
  ScriptedReader reader({GetParam().answer});
  EXPECT_EQ(outcomeOf([&] { return readPower(macos::BoundQuery(reader)); }), GetParam().expected);
  // Command 0x23 with parameter 0x05, sent once: a bad reply is not tried again.
  EXPECT_EQ(reader.trace, std::vector<std::string>{"2305"});
  // The query carries the code to raise when no usable answer comes. A timeout therefore ends as
  // PowerReadFailed, while a failed send keeps its own HidSendFailed.
  EXPECT_EQ(reader.errorCodes, std::vector<ErrorCode>{ErrorCode::PowerReadFailed});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadPower,
    ::testing::Values(ReadCase{"Zero", frame(powerReply(0)), returned(0)},
                      ReadCase{"Thirty", frame(powerReply(30)), returned(30)},
                      ReadCase{"ThirtyOne", frame(powerReply(31)), ErrorCode::PowerReadFailed},
                      ReadCase{"EchoOfMode", frame(configReply(0x02, 5)), ErrorCode::PowerReadFailed},
                      ReadCase{"StatusZero", frame(replyFrame(0x23, 0, {0x05, 5})), ErrorCode::PowerReadFailed},
                      ReadCase{"NineBytes", frame(replyFrame(0x23, 1, {0x05})), ErrorCode::PowerReadFailed},
                      ReadCase{"ElevenBytes", frame(replyFrame(0x23, 1, {0x05, 5, 0})), ErrorCode::PowerReadFailed},
                      ReadCase{"Timeout", timeout(), ErrorCode::PowerReadFailed},
                      ReadCase{"SendFailure", raise(ErrorCode::HidSendFailed), ErrorCode::HidSendFailed}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfigureCase {
  const char* name;
  friend void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.name; }
  // The identity the caller asks for; the test passes kIdentity as the one actually connected.
  std::string requestedDevice;
  Action action;
  std::string powerText;
  std::vector<Answer> script;
  Outcome expected;
  // The commands expected in order, as hex; empty when the request has to be refused before
  // anything is sent.
  std::vector<std::string> trace;
};

class ConfigurePower : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigurePower, ChecksReadsWritesAndVerifiesInOrder) {
  const ConfigureCase& c = GetParam();
  ScriptedReader reader(c.script);
  macos::BoundQuery query(reader);
  EXPECT_EQ(outcomeOf([&] { return configurePower(query, kIdentity, c.requestedDevice, c.action, c.powerText); }),
            c.expected);
  EXPECT_EQ(reader.trace, c.trace);
  // Together with the trace this shows that no prepared answer was left over, so the sequence did
  // not stop early.
  EXPECT_TRUE(reader.scriptUsedUp());
}

// Requests for either of these expect ReaderChanged and an empty trace. The identity is checked
// before the power text, so kOther with "99" still gives ReaderChanged and not InvalidPower.
const std::string kOther = "000FA00102030BC0FE";
const std::string kLower = "000fa00102030bc0ff";

std::vector<ConfigureCase> configureCases() {
  const std::vector<std::string> none;
  // What is sent when one read settles the matter: getting the power, a target that is already
  // set, or a first read that fails.
  const std::vector<std::string> readOnly{"2305"};
  // A written level appears in the trace as hex: "17" gives 240511 and "10" gives 24050A. Setting
  // takes one or two digits up to 17, though reading accepts up to 30, so "18" is refused with
  // nothing sent, and so is "007" for its length. A level already at its target is not written.
  // After a write, a second read must show the target: 20 instead of 10 is PowerVerifyFailed, but
  // a timeout of that read is PowerReadFailed.
  return {
      {"GetPower", kIdentity, Action::GetPower, "", {frame(powerReply(25))}, returned(25), readOnly},
      {"GetPowerZero", kIdentity, Action::GetPower, "", {frame(powerReply(0))}, returned(0), readOnly},
      {"GetPowerIgnoresPowerText", kIdentity, Action::GetPower, "99", {frame(powerReply(3))}, returned(3), readOnly},
      {"GetPowerOutOfRange",
       kIdentity,
       Action::GetPower,
       "",
       {frame(powerReply(31))},
       ErrorCode::PowerReadFailed,
       readOnly},
      {"OtherReader", kOther, Action::GetPower, "", {}, ErrorCode::ReaderChanged, none},
      {"LowerCaseReader", kLower, Action::SetPower, "7", {}, ErrorCode::ReaderChanged, none},
      {"OtherReaderBeatsInvalidPower", kOther, Action::SetPower, "99", {}, ErrorCode::ReaderChanged, none},
      {"EmptyReader", "", Action::GetPower, "", {}, ErrorCode::ReaderChanged, none},
      {"AlreadyAtTarget", kIdentity, Action::SetPower, "7", {frame(powerReply(7))}, returned(7), readOnly},
      {"LeadingZero",
       kIdentity,
       Action::SetPower,
       "07",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(7))},
       returned(7),
       {"2305", "240507", "2305"}},
      {"Seventeen",
       kIdentity,
       Action::SetPower,
       "17",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(17))},
       returned(17),
       {"2305", "240511", "2305"}},
      {"ZeroZero",
       kIdentity,
       Action::SetPower,
       "00",
       {frame(powerReply(5)), frame(writeConfigReply()), frame(powerReply(0))},
       returned(0),
       {"2305", "240500", "2305"}},
      {"Eighteen", kIdentity, Action::SetPower, "18", {}, ErrorCode::InvalidPower, none},
      {"NinetyNine", kIdentity, Action::SetPower, "99", {}, ErrorCode::InvalidPower, none},
      {"Empty", kIdentity, Action::SetPower, "", {}, ErrorCode::InvalidPower, none},
      {"ThreeDigits", kIdentity, Action::SetPower, "123", {}, ErrorCode::InvalidPower, none},
      {"ThreeDigitsSmall", kIdentity, Action::SetPower, "007", {}, ErrorCode::InvalidPower, none},
      {"Negative", kIdentity, Action::SetPower, "-1", {}, ErrorCode::InvalidPower, none},
      {"Letter", kIdentity, Action::SetPower, "1a", {}, ErrorCode::InvalidPower, none},
      {"FirstReadFails", kIdentity, Action::SetPower, "10", {timeout()}, ErrorCode::PowerReadFailed, readOnly},
      {"WriteTimesOut",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), timeout()},
       ErrorCode::PowerWriteFailed,
       {"2305", "24050A"}},
      {"WriteRefused",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), frame(writeConfigReply(0))},
       ErrorCode::PowerWriteFailed,
       {"2305", "24050A"}},
      {"WriteReplyNineBytes",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), frame(replyFrame(0x24, 1, {0x05}))},
       ErrorCode::PowerWriteFailed,
       {"2305", "24050A"}},
      {"VerifyDiffers",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(20))},
       ErrorCode::PowerVerifyFailed,
       {"2305", "24050A", "2305"}},
      {"VerifyReadFails",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), frame(writeConfigReply()), timeout()},
       ErrorCode::PowerReadFailed,
       {"2305", "24050A", "2305"}},
      {"SendFailurePassesThrough",
       kIdentity,
       Action::SetPower,
       "10",
       {frame(powerReply(20)), raise(ErrorCode::HidSendFailed)},
       ErrorCode::HidSendFailed,
       {"2305", "24050A"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigurePower, ::testing::ValuesIn(configureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The table compares results and commands but not the code each query carries. This checks that
// the write has its own code between the two reads, which share theirs.
TEST(ConfigurePowerErrorCodes, WriteCarriesItsOwnCode) {
  // Starts at 20 and ends at 10, so that read, write and verifying read all take place.
  ScriptedReader reader({frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(10))});
  macos::BoundQuery query(reader);
  EXPECT_EQ(configurePower(query, kIdentity, kIdentity, Action::SetPower, "10"), 10);
  EXPECT_EQ(reader.errorCodes, (std::vector<ErrorCode>{ErrorCode::PowerReadFailed, ErrorCode::PowerWriteFailed,
                                                       ErrorCode::PowerReadFailed}));
}

}  // namespace
}  // namespace kx20
