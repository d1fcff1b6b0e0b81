// The EPC of the tag in the field, with a second and third try when the tag
// did not answer or the reply did not come.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "protocol/commands.h"
#include "protocol/fast_reply.h"

namespace kx20::macos {

inline constexpr int kTagReadAttempts = 3;

// A tag that is still being moved into place, or a reply lost in transit.
inline bool isWorthRepeating(const std::runtime_error& error) {
  const std::optional<ErrorCode> code = errorCodeOf(error);
  return code == ErrorCode::NoTag || code == ErrorCode::ReadTimeout;
}

template <typename ReaderT>
std::string readTagOnce(ReaderT& reader) {
  const ByteVector reply = reader.query(code(Command::FastRead), ByteVector{}, ErrorCode::ReadTimeout);
  FastReply decoded = parseFastReply(reply.data(), reply.size());
  switch (decoded.status) {
    case FastReplyStatus::TagFound:
      return std::move(decoded.epc);
    case FastReplyStatus::NoTag:
      fail(ErrorCode::NoTag);
    case FastReplyStatus::NotFastRead:
    case FastReplyStatus::Malformed:
    case FastReplyStatus::ReaderError:
      fail(ErrorCode::InvalidInventory);
  }
  fail(ErrorCode::InvalidInventory);
}

template <typename ReaderT>
std::string readTag(ReaderT& reader) {
  for (int attempt = 1;; ++attempt) {
    try {
      return readTagOnce(reader);
    } catch (const std::runtime_error& error) {
      if (attempt == kTagReadAttempts || !isWorthRepeating(error)) {
        throw;
      }
    }
  }
}

}  // namespace kx20::macos
