#include "transport/late_replies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kx20 {
namespace {

// One exchange: its command, and whether it was answered.
struct Exchange {
  std::uint8_t command;
  bool answered;
};

struct Case {
  const char* name;
  std::vector<Exchange> before;  // what happened earlier on the connection
  std::uint8_t answered;         // the command whose answer is judged now
  bool mayBeLate;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LateRepliesTable : public ::testing::TestWithParam<Case> {};

TEST_P(LateRepliesTable, AnAnswerMayBeLateOnlyWhileAnEarlierOneIsUnaccountedFor) {
  const Case& c = GetParam();
  LateReplies late;
  for (const Exchange& exchange : c.before) {
    if (exchange.answered) {
      late.answered(exchange.command);
    } else {
      late.unanswered(exchange.command);
    }
  }
  EXPECT_EQ(late.answered(c.answered), c.mayBeLate);
}

constexpr std::uint8_t kFastRead = 0x07;
constexpr std::uint8_t kIdentify = 0x10;
constexpr std::uint8_t kWriteConfig = 0x24;

INSTANTIATE_TEST_SUITE_P(
    Table, LateRepliesTable,
    ::testing::Values(
        Case{"NothingBefore", {}, kFastRead, false}, Case{"AnsweredBefore", {{kFastRead, true}}, kFastRead, false},
        Case{"TimedOutBefore", {{kFastRead, false}}, kFastRead, true},
        Case{"AnotherCommandTimedOut", {{kWriteConfig, false}}, kFastRead, false},
        // An answer to another command came after every earlier answer.
        Case{"AnotherCommandAnsweredSince", {{kFastRead, false}, {kIdentify, true}}, kFastRead, false},
        Case{"AnotherCommandUnansweredSince", {{kFastRead, false}, {kIdentify, false}}, kFastRead, true},
        // The answer taken may have been the late one: the one awaited then is late now.
        Case{"AnsweredOnceSinceTheTimeout", {{kFastRead, false}, {kFastRead, true}}, kFastRead, true},
        Case{"TwoTimeoutsThenABarrier", {{kFastRead, false}, {kFastRead, false}, {kIdentify, true}}, kFastRead, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LateReplies, RemembersWhichCommandsEverWentUnanswered) {
  LateReplies late;
  late.unanswered(kWriteConfig);
  late.answered(kIdentify);
  EXPECT_TRUE(late.everUnanswered(kWriteConfig));
  EXPECT_FALSE(late.everUnanswered(kIdentify));
}

}  // namespace
}  // namespace kx20
