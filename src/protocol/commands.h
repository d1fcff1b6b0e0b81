// The reader's command set (codes and parameters in common/command_codes.h)
// and the one reply check that every plain command shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_vector.h"
#include "common/command_codes.h"
#include "transport/frame_codec.h"

namespace kx20 {

// Where a reply frame holds what the checks look at.
inline constexpr std::size_t kStatusOffset = kReplyStatusOffset;
inline constexpr std::size_t kDataOffset = kReplyDataOffset;
inline constexpr std::uint8_t kStatusSuccess = 1;

// Whole reply lengths, header and checksum included.
inline constexpr std::size_t kBareReplyLength = kMinReplyFrame;
inline constexpr std::size_t kConfigValueReplyLength = 10;

// A reply of exactly wholeLength bytes whose status byte says success.
inline bool isSuccessReply(const ByteVector& reply, std::size_t wholeLength) {
  return reply.size() == wholeLength && reply[kStatusOffset] == kStatusSuccess;
}

}  // namespace kx20
