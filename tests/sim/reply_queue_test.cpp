/*
 * Checks that replies leave the queue in the order they were pushed, that the queue is bounded,
 * and how the next due time turns into a poll timeout.
 */
#include "reply_queue.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kx20::sim {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyQueue::Clock;

TEST(ReplyQueue, ALateReplyHoldsBackTheRepliesAfterIt) {
  ReplyQueue queue{SimLog()};
  const Clock::time_point now = Clock::now();
  queue.push(now + 500ms, {{1}});
  queue.push(now, {{2}, {3}});
  EXPECT_EQ(queue.nextDue(), now + 500ms);
  EXPECT_TRUE(queue.takeDue(now + 499ms).empty());
  EXPECT_EQ(queue.takeDue(now + 500ms), (std::vector<ByteVector>{{1}, {2}, {3}}));
  EXPECT_EQ(queue.nextDue(), std::nullopt);
}

TEST(ReplyQueue, KeepsAtMostItsBoundAndNotesEachDroppedReply) {
  std::ostringstream log;
  ReplyQueue queue{SimLog(&log)};
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i <= ReplyQueue::kMaxPending; ++i) {
    // Two bytes number each reply, so reply 256 is {0, 1} and differs from reply 0. One push
    // beyond the bound drops reply 0, which leaves reply 1 in front.
    queue.push(now, {{static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)}});
  }
  const auto due = queue.takeDue(now);
  ASSERT_EQ(due.size(), ReplyQueue::kMaxPending);
  EXPECT_EQ(due.front(), (ByteVector{1, 0}));  // the oldest went
  EXPECT_EQ(log.str(), "kx20-sim: 1024 replies pending: the oldest is dropped\n");
}

TEST(PollTimeout, WaitsUntilTheNextReplyOrForever) {
  EXPECT_EQ(pollTimeoutFor(std::nullopt), -1);
  EXPECT_EQ(pollTimeoutFor(Clock::now() - 1s), 0);
  // The clock runs on between the two readings, so slightly less than 1000 ms may be left.
  EXPECT_GT(pollTimeoutFor(Clock::now() + 1s), 900);
}

}  // namespace
}  // namespace kx20::sim
