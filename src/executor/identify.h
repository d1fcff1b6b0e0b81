// The reader's identity, the first exchange of every action.
#pragma once

#include <cstddef>
#include <string>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "executor/hex.h"
#include "protocol/commands.h"

namespace kx20::macos {

inline constexpr std::size_t kIdentifyReplyLength = 17;
inline constexpr std::size_t kIdentityBytes = 9;
// The device string: two hexadecimal digits per identity byte.
inline constexpr std::size_t kDeviceChars = 2 * kIdentityBytes;

// The reader's device string: its identity bytes in uppercase hexadecimal.
template <typename ReaderT>
std::string identify(ReaderT& reader, typename ReaderT::Patience patience = ReaderT::Patience::Own) {
  const ByteVector reply = reader.query(code(Command::Identify), ByteVector{}, ErrorCode::IdentifyFailed, patience);
  if (!isSuccessReply(reply, kIdentifyReplyLength)) {
    fail(ErrorCode::IdentifyFailed);
  }
  return hex(reply.data() + kDataOffset, kIdentityBytes);
}

}  // namespace kx20::macos
