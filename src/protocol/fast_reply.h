// Decoding of the reply to a fast read: the tag's EPC, or why there is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx20 {

enum class FastReplyStatus {
  NotFastRead,  // too short to tell, or it answers another command
  Malformed,    // a reply to a fast read that fails a frame, length or count check
  NoTag,        // no tag answered
  ReaderError,  // the reader reports a failure other than no tag
  TagFound,     // epc holds the tag's EPC
};

struct FastReply {
  FastReplyStatus status = FastReplyStatus::NotFastRead;
  std::string epc;  // uppercase hexadecimal; empty unless TagFound
};

// Reads only the length bytes at bytes; never raises.
FastReply parseFastReply(const std::uint8_t* bytes, std::size_t length);

}  // namespace kx20
