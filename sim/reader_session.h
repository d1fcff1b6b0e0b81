// One host's conversation with the reader model.
#pragma once

#include <span>
#include <vector>

#include "reader_model.h"
#include "transport/frame_codec.h"

namespace kx20::sim {

// One host's conversation with the model: reassembles its command frames from
// the output reports it sends. Holds the model by reference; one per connection.
class ReaderSession {
 public:
  explicit ReaderSession(ReaderModel& model) : model_(model) {}

  // Takes one output report as the host sent it (count byte, frame bytes, fill);
  // returns one Reaction per command frame it completed, in order. A report with
  // an impossible count byte, and bytes that form no valid frame, yield nothing.
  // Once a reaction is Hang, it is the last, and the report is not taken.
  std::vector<Reaction> takeOutputReport(std::span<const std::uint8_t> report);
  // Whether the reader has stopped taking this host's reports (a hang fault):
  // then it takes none until the host connects anew, with a new session.
  bool hung() const { return hung_; }

 private:
  ReaderModel& model_;
  CommandFrameReader frames_;
  bool hung_ = false;
};

}  // namespace kx20::sim
