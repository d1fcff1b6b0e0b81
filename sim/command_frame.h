// The reader's side of the wire format: command frames ("SW") read out of the
// frame bytes the host's output reports carry, and reply frames ("CT") built.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/byte_vector.h"

namespace kx20::sim {

struct CommandFrame {
  std::uint8_t code = 0;
  ByteVector payload;
  ByteVector bytes;  // the whole frame, header to checksum
};

// Reassembles command frames from one host's stream of frame bytes. Bytes that
// start no valid frame (wrong header, impossible length, bad checksum) are
// skipped one at a time, so a frame after stray bytes is still found.
class CommandFrameReader {
 public:
  // Takes the frame bytes of one output report; returns the frames they completed, in order.
  std::vector<CommandFrame> take(std::span<const std::uint8_t> carried);

 private:
  ByteVector pending_;
};

// "CT", length, address, code, status, data, checksum.
ByteVector buildReplyFrame(std::uint8_t code, std::uint8_t status, std::span<const std::uint8_t> data);

}  // namespace kx20::sim
