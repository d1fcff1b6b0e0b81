// The reader's command set: command codes, configuration parameters and the
// one reply check that every plain command shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_vector.h"

namespace kx20 {

enum class Command : std::uint8_t {
  Identify = 0x10,
  FastRead = 0x07,
  WriteEpc = 0x04,
  ReadConfig = 0x23,
  WriteConfig = 0x24,
};

enum class ConfigParameter : std::uint8_t {
  Mode = 2,
  Power = 5,
};

constexpr std::uint8_t code(Command command) { return static_cast<std::uint8_t>(command); }
constexpr std::uint8_t number(ConfigParameter parameter) { return static_cast<std::uint8_t>(parameter); }

// Offsets into a reply frame.
inline constexpr std::size_t kStatusOffset = 6;
inline constexpr std::size_t kDataOffset = 7;
inline constexpr std::uint8_t kStatusSuccess = 1;

// Whole reply lengths, header and checksum included.
inline constexpr std::size_t kBareReplyLength = 8;
inline constexpr std::size_t kConfigValueReplyLength = 10;

// A reply of exactly wholeLength bytes whose status byte says success.
inline bool isSuccessReply(const ByteVector& reply, std::size_t wholeLength) {
  return reply.size() == wholeLength && reply[kStatusOffset] == kStatusSuccess;
}

}  // namespace kx20
