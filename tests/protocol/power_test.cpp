#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
  Answer answer;
  std::string expected;
};

class ReadPower : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPower, AcceptsOnlyAWholeEchoedLevelUpTo30) {
  ScriptedReader reader({GetParam().answer});
  EXPECT_EQ(outcomeOf([&] { return readPower(macos::BoundQuery(reader)); }), GetParam().expected);
  EXPECT_EQ(reader.trace, std::vector<std::string>{"2305"});
  EXPECT_EQ(reader.errorCodes, std::vector<std::string>{"power_read_failed"});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadPower,
    ::testing::Values(ReadCase{"Zero", frame(powerReply(0)), "0"}, ReadCase{"Thirty", frame(powerReply(30)), "30"},
                      ReadCase{"ThirtyOne", frame(powerReply(31)), "power_read_failed"},
                      ReadCase{"EchoOfMode", frame(configReply(0x02, 5)), "power_read_failed"},
                      ReadCase{"StatusZero", frame(replyFrame(0x23, 0, {0x05, 5})), "power_read_failed"},
                      ReadCase{"NineBytes", frame(replyFrame(0x23, 1, {0x05})), "power_read_failed"},
                      ReadCase{"ElevenBytes", frame(replyFrame(0x23, 1, {0x05, 5, 0})), "power_read_failed"},
                      ReadCase{"Timeout", timeout(), "power_read_failed"},
                      ReadCase{"SendFailure", raise("hid_send_failed"), "hid_send_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfigureCase {
  const char* name;
  friend void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.name; }
  std::string requestedDevice;
  std::string action;
  std::string powerText;
  std::vector<Answer> script;
  std::string expected;
  std::vector<std::string> trace;
};

class ConfigurePower : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigurePower, ChecksReadsWritesAndVerifiesInOrder) {
  const ConfigureCase& c = GetParam();
  ScriptedReader reader(c.script);
  macos::BoundQuery query(reader);
  EXPECT_EQ(outcomeOf([&] {
              return configurePower(query, kIdentity, c.requestedDevice, *actionNamed(c.action), c.powerText);
            }),
            c.expected);
  EXPECT_EQ(reader.trace, c.trace);
  EXPECT_TRUE(reader.scriptUsedUp());
}

const std::string kOther = "000FA00102030BC0FE";
const std::string kLower = "000fa00102030bc0ff";

std::vector<ConfigureCase> configureCases() {
  const std::vector<std::string> none;
  const std::vector<std::string> readOnly{"2305"};
  return {
      {"GetPower", kIdentity, "get_power", "", {frame(powerReply(25))}, "25", readOnly},
      {"GetPowerZero", kIdentity, "get_power", "", {frame(powerReply(0))}, "0", readOnly},
      {"GetPowerIgnoresPowerText", kIdentity, "get_power", "99", {frame(powerReply(3))}, "3", readOnly},
      {"GetPowerOutOfRange", kIdentity, "get_power", "", {frame(powerReply(31))}, "power_read_failed", readOnly},
      {"OtherReader", kOther, "get_power", "", {}, "reader_changed", none},
      {"LowerCaseReader", kLower, "set_power", "7", {}, "reader_changed", none},
      {"OtherReaderBeatsInvalidPower", kOther, "set_power", "99", {}, "reader_changed", none},
      {"EmptyReader", "", "get_power", "", {}, "reader_changed", none},
      {"AlreadyAtTarget", kIdentity, "set_power", "7", {frame(powerReply(7))}, "7", readOnly},
      {"LeadingZero",
       kIdentity,
       "set_power",
       "07",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(7))},
       "7",
       {"2305", "240507", "2305"}},
      {"Seventeen",
       kIdentity,
       "set_power",
       "17",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(17))},
       "17",
       {"2305", "240511", "2305"}},
      {"ZeroZero",
       kIdentity,
       "set_power",
       "00",
       {frame(powerReply(5)), frame(writeConfigReply()), frame(powerReply(0))},
       "0",
       {"2305", "240500", "2305"}},
      {"Eighteen", kIdentity, "set_power", "18", {}, "invalid_power", none},
      {"NinetyNine", kIdentity, "set_power", "99", {}, "invalid_power", none},
      {"Empty", kIdentity, "set_power", "", {}, "invalid_power", none},
      {"ThreeDigits", kIdentity, "set_power", "123", {}, "invalid_power", none},
      {"ThreeDigitsSmall", kIdentity, "set_power", "007", {}, "invalid_power", none},
      {"Negative", kIdentity, "set_power", "-1", {}, "invalid_power", none},
      {"Letter", kIdentity, "set_power", "1a", {}, "invalid_power", none},
      {"FirstReadFails", kIdentity, "set_power", "10", {timeout()}, "power_read_failed", readOnly},
      {"WriteTimesOut",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), timeout()},
       "power_write_failed",
       {"2305", "24050A"}},
      {"WriteRefused",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), frame(writeConfigReply(0))},
       "power_write_failed",
       {"2305", "24050A"}},
      {"WriteReplyNineBytes",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), frame(replyFrame(0x24, 1, {0x05}))},
       "power_write_failed",
       {"2305", "24050A"}},
      {"VerifyDiffers",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(20))},
       "power_verify_failed",
       {"2305", "24050A", "2305"}},
      {"VerifyReadFails",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), frame(writeConfigReply()), timeout()},
       "power_read_failed",
       {"2305", "24050A", "2305"}},
      {"SendFailurePassesThrough",
       kIdentity,
       "set_power",
       "10",
       {frame(powerReply(20)), raise("hid_send_failed")},
       "hid_send_failed",
       {"2305", "24050A"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigurePower, ::testing::ValuesIn(configureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigurePowerErrorCodes, WriteCarriesItsOwnCode) {
  ScriptedReader reader({frame(powerReply(20)), frame(writeConfigReply()), frame(powerReply(10))});
  macos::BoundQuery query(reader);
  EXPECT_EQ(configurePower(query, kIdentity, kIdentity, Action::SetPower, "10"), 10);
  EXPECT_EQ(reader.errorCodes,
            (std::vector<std::string>{"power_read_failed", "power_write_failed", "power_read_failed"}));
}

}  // namespace
}  // namespace kx20
