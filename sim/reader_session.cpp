/*
 * Feeds a report's carried bytes to a frame reader that outlives the call, and has the model
 * answer each completed command.
 */
#include "reader_session.h"

#include "transport/frame_codec.h"

namespace kx20::sim {

std::vector<Reaction> ReaderSession::takeOutputReport(std::span<const std::uint8_t> report) {
  std::vector<Reaction> reactions;
  const auto carried = carriedBytes(report);
  if (hung_ || !carried) {
    return reactions;
  }
  for (const CommandFrame& command : frames_.take(*carried)) {
    reactions.push_back(model_.answer(command));
    if (reactions.back().kind == Reaction::Kind::Hang) {
      hung_ = true;
      // Commands completed after the hanging one in the same report never reach the model.
      break;
    }
  }
  return reactions;
}

}  // namespace kx20::sim
