/*
 * Keeps replies in a deque whose due times never decrease from front to back. push establishes
 * that order, so nextDue and takeDue need look only at the front. earliest and pollTimeoutFor turn
 * such moments into a poll timeout.
 */
#include "reply_queue.h"

#include <algorithm>
#include <string>

namespace kx20::sim {

void ReplyQueue::push(Clock::time_point due, std::vector<ByteVector> reports) {
  if (!pending_.empty()) {
    // With the last reply due at 500 ms, one pushed for 200 ms becomes due at 500 too.
    due = std::max(due, pending_.back().due);
  }
  if (pending_.size() == kMaxPending) {
    pending_.pop_front();
    log_.say(std::to_string(kMaxPending) + " replies pending: the oldest is dropped");
  }
  pending_.push_back({due, std::move(reports)});
}

std::optional<ReplyQueue::Clock::time_point> ReplyQueue::nextDue() const {
  if (pending_.empty()) {
    return std::nullopt;
  }
  return pending_.front().due;
}

std::vector<ByteVector> ReplyQueue::takeDue(Clock::time_point now) {
  std::vector<ByteVector> due;
  while (!pending_.empty() && pending_.front().due <= now) {
    for (ByteVector& report : pending_.front().reports) {
      due.push_back(std::move(report));
    }
    pending_.pop_front();
  }
  return due;
}

std::optional<ReplyQueue::Clock::time_point> earliest(std::optional<ReplyQueue::Clock::time_point> a,
                                                      std::optional<ReplyQueue::Clock::time_point> b) {
  if (a && b) {
    return std::min(*a, *b);
  }
  return a ? a : b;
}

int pollTimeoutFor(const std::optional<ReplyQueue::Clock::time_point>& due) {
  if (!due) {
    return -1;
  }
  // Rounded up: 0.4 ms left becomes 1, where truncating to 0 would make the poll spin until the
  // moment came.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - ReplyQueue::Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

}  // namespace kx20::sim
