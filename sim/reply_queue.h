// The input reports a reader owes its hosts, in the order of the commands that
// asked for them: a reader answers one command after another, so a reply that
// is late holds back every reply after it, as a busy reader's would.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "common/byte_vector.h"
#include "sim_log.h"

namespace kx20::sim {

class ReplyQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // How many replies may wait at once; beyond that the oldest is dropped.
  static constexpr std::size_t kMaxPending = 1024;

  // log: where a dropped reply is noted; SimLog() for silence.
  explicit ReplyQueue(SimLog log) : log_(log) {}

  // One reply's input reports, due no earlier than `due` and never before the
  // reply queued ahead of it.
  void push(Clock::time_point due, std::vector<ByteVector> reports);
  std::optional<Clock::time_point> nextDue() const;
  // The reports of every reply due at or before now, in order.
  std::vector<ByteVector> takeDue(Clock::time_point now);
  // A detached reader owes nothing.
  void clear() { pending_.clear(); }

 private:
  struct Reply {
    Clock::time_point due;
    std::vector<ByteVector> reports;
  };

  std::deque<Reply> pending_;
  SimLog log_;
};

// Milliseconds from now until `due` (0 when it has passed), or -1 without one: a poll timeout.
int pollTimeoutFor(const std::optional<ReplyQueue::Clock::time_point>& due);
// The earlier of two moments, either of which may be missing.
std::optional<ReplyQueue::Clock::time_point> earliest(std::optional<ReplyQueue::Clock::time_point> a,
                                                      std::optional<ReplyQueue::Clock::time_point> b);

}  // namespace kx20::sim
