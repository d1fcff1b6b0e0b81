#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "executor/tag.h"
#include "support/outcome.h"
#include "support/scripted_reader.h"

namespace kx20::macos {
namespace {

// The test kit: the scripted reader, its answers and the reply frames.
using namespace kx20::testsupport;

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::vector<Answer> script;
  std::string expected;  // the EPC, or the message raised
  std::size_t reads;
};

class ReadTag : public ::testing::TestWithParam<Case> {};

TEST_P(ReadTag, RepeatsOnlyNoTagAndTimeoutUpToThreeReads) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  std::string epc;
  const std::string outcome = outcomeOf([&] { epc = readTag(reader); });
  EXPECT_EQ(outcome == "ok" ? epc : outcome, c.expected);
  EXPECT_EQ(reader.trace, std::vector<std::string>(c.reads, "07"));
  EXPECT_EQ(reader.errorCodes, std::vector<std::string>(c.reads, "read_timeout"));
}

const Answer kTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
const Answer kNoTag = frame(noTagReply());

INSTANTIATE_TEST_SUITE_P(
    Table, ReadTag,
    ::testing::Values(
        Case{"TagAtOnce", {kTag}, "3000ABCD", 1}, Case{"ThreeNoTags", {kNoTag, kNoTag, kNoTag, kTag}, "no_tag", 3},
        Case{"TimeoutNoTagThenTag", {timeout(), kNoTag, kTag}, "3000ABCD", 3},
        Case{"NoTagThenTwoTimeouts", {kNoTag, timeout(), timeout()}, "read_timeout", 3},
        Case{"TimeoutsThenNoTag", {timeout(), timeout(), kNoTag}, "no_tag", 3},
        Case{"ReaderErrorNotRepeated", {frame(replyFrame(0x07, 0x05)), kTag}, "invalid_inventory", 1},
        Case{"MalformedAfterNoTag", {kNoTag, frame(replyFrame(0x07, 0, {0x00})), kTag}, "invalid_inventory", 2},
        Case{"AnswerToAnotherCommand", {frame(identifyReply()), kTag}, "invalid_inventory", 1},
        Case{"SendFailureNotRepeated", {raise("hid_send_failed"), kTag}, "hid_send_failed", 1},
        Case{"DescriptorFailureAfterNoTag",
             {kNoTag, raise("invalid_hid_descriptor"), kTag},
             "invalid_hid_descriptor",
             2},
        Case{"SimilarMessageNotRepeated", {raise("no_tag "), kTag}, "no_tag ", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTagFailures, OtherThanRuntimeErrorsPassAtOnce) {
  ScriptedReader reader({outOfMemory(), kTag});
  EXPECT_THROW(readTag(reader), std::bad_alloc);
  EXPECT_EQ(reader.trace.size(), 1u);
}

TEST(ReadTagFailures, EveryCallStartsWithThreeAttempts) {
  ScriptedReader reader({kNoTag, kNoTag, kTag, kNoTag, kNoTag, kTag});
  EXPECT_EQ(readTag(reader), "3000ABCD");
  EXPECT_EQ(readTag(reader), "3000ABCD");
  EXPECT_TRUE(reader.scriptUsedUp());
}

}  // namespace
}  // namespace kx20::macos
