// Reading and writing one configuration parameter through a query function:
// any callable (command code, payload, error code) -> whole reply frame.
#pragma once

#include <cstdint>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "protocol/commands.h"

namespace kx20 {

// A maxValue that takes whatever value the reader reports.
inline constexpr std::uint8_t kAnyConfigValue = 0xFF;

// The parameter's value, accepted only when the reply echoes the parameter
// and the value is at most maxValue; errorCode otherwise.
template <typename Query>
std::uint8_t readConfig(Query&& query, ConfigParameter parameter, std::uint8_t maxValue, ErrorCode errorCode) {
  const ByteVector reply = query(code(Command::ReadConfig), ByteVector{number(parameter)}, errorCode);
  if (!isSuccessReply(reply, kConfigValueReplyLength) || reply[kDataOffset] != number(parameter) ||
      reply[kDataOffset + 1] > maxValue) {
    fail(errorCode);
  }
  return reply[kDataOffset + 1];
}

template <typename Query>
void writeConfig(Query&& query, ConfigParameter parameter, std::uint8_t value, ErrorCode errorCode) {
  const ByteVector reply = query(code(Command::WriteConfig), ByteVector{number(parameter), value}, errorCode);
  if (!isSuccessReply(reply, kBareReplyLength)) {
    fail(errorCode);
  }
}

}  // namespace kx20
