/*
 * Counts unanswered exchanges per command; an answer clears every other command's count but leaves
 * its own as it was.
 */
#include "transport/late_replies.h"

namespace kx20 {

void LateReplies::unanswered(std::uint8_t command) {
  ++outstanding_[command];
  everUnanswered_.set(command);
}

bool LateReplies::answered(std::uint8_t command) {
  const bool mayBeLate = outstanding_[command] > 0;
  const unsigned kept = outstanding_[command];
  outstanding_.fill(0);
  outstanding_[command] = kept;
  return mayBeLate;
}

}  // namespace kx20
