/*
 * Plays scripted answers to readTag and checks both what comes out and how many reads it took. No
 * tag and timeout are repeated until a tag comes or three reads are spent, and then the last
 * answer decides the error. Other failures end the call at the read where they occur.
 */
#include <gtest/gtest.h>

#include <new>
#include <ostream>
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
  Outcome expected;  // returned the EPC, or raised
  // Scripts may hold more answers than this: the surplus is a tag, which one read too many would
  // return in place of the expected error.
  std::size_t reads;
};

class ReadTag : public ::testing::TestWithParam<Case> {};

TEST_P(ReadTag, RepeatsOnlyNoTagAndTimeoutUpToThreeReads) {
  const Case& c = GetParam();
  ScriptedReader reader(c.script);
  EXPECT_EQ(outcomeOf([&] { return readTag(reader); }), c.expected);
  EXPECT_EQ(reader.trace, std::vector<std::string>(c.reads, "07"));
  EXPECT_EQ(reader.errorCodes, std::vector<ErrorCode>(c.reads, ErrorCode::ReadTimeout));
}

const Answer kTag = frame(tagReply({0x30, 0x00, 0xAB, 0xCD}));
const Answer kNoTag = frame(noTagReply());

// MalformedAfterNoTag's second reply has status 0 like the no-tag reply but carries a data byte,
// so it is an InvalidInventory and not a reason to read again: two reads, not three.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadTag,
    ::testing::Values(
        Case{"TagAtOnce", {kTag}, returned("3000ABCD"), 1},
        Case{"ThreeNoTags", {kNoTag, kNoTag, kNoTag, kTag}, ErrorCode::NoTag, 3},
        Case{"TimeoutNoTagThenTag", {timeout(), kNoTag, kTag}, returned("3000ABCD"), 3},
        Case{"NoTagThenTwoTimeouts", {kNoTag, timeout(), timeout()}, ErrorCode::ReadTimeout, 3},
        Case{"TimeoutsThenNoTag", {timeout(), timeout(), kNoTag}, ErrorCode::NoTag, 3},
        Case{"ReaderErrorNotRepeated", {frame(replyFrame(0x07, 0x05)), kTag}, ErrorCode::InvalidInventory, 1},
        Case{"MalformedAfterNoTag", {kNoTag, frame(replyFrame(0x07, 0, {0x00})), kTag}, ErrorCode::InvalidInventory, 2},
        Case{"AnswerToAnotherCommand", {frame(identifyReply()), kTag}, ErrorCode::InvalidInventory, 1},
        Case{"SendFailureNotRepeated", {raise(ErrorCode::HidSendFailed), kTag}, ErrorCode::HidSendFailed, 1},
        Case{"DescriptorFailureAfterNoTag",
             {kNoTag, raise(ErrorCode::InvalidHidDescriptor), kTag},
             ErrorCode::InvalidHidDescriptor,
             2},
        // A runtime error that only says a code's name is not that failure.
        Case{"SimilarMessageNotRepeated",
             {raiseOther(errorName(ErrorCode::NoTag)), kTag},
             raisedOther(errorName(ErrorCode::NoTag)),
             1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTagFailures, OtherThanRuntimeErrorsPassAtOnce) {
  ScriptedReader reader({outOfMemory(), kTag});
  EXPECT_THROW(readTag(reader), std::bad_alloc);
  EXPECT_EQ(reader.trace.size(), 1u);
}

TEST(ReadTagFailures, EveryCallStartsWithThreeAttempts) {
  // Two calls use three answers each; had the first call's failed reads counted against the
  // second, it would have stopped with NoTag before reaching its tag.
  ScriptedReader reader({kNoTag, kNoTag, kTag, kNoTag, kNoTag, kTag});
  EXPECT_EQ(readTag(reader), "3000ABCD");
  EXPECT_EQ(readTag(reader), "3000ABCD");
  EXPECT_TRUE(reader.scriptUsedUp());
}

}  // namespace
}  // namespace kx20::macos
