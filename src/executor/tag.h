// The EPC of the tag in the field: read with a second and third try when the
// tag did not answer or the reply did not come, and never taken from a late
// answer. After a fast read went unanswered, the next read's answer may be that
// earlier read's late one, from before a tag was swapped; an Identify answered
// in between came after every earlier answer, so a read after it is the
// reader's answer to that read.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/byte_vector.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "executor/command_reader.h"
#include "executor/identify.h"
#include "protocol/commands.h"
#include "protocol/fast_reply.h"

namespace kx20::macos {

inline constexpr int kTagReadAttempts = 3;
inline constexpr int kReadsAfterIdentify = 2;

// A tag that is still being moved into place, or a reply lost in transit.
inline bool isWorthRepeating(const std::runtime_error& error) {
  const std::optional<ErrorCode> code = errorCodeOf(error);
  return code == ErrorCode::NoTag || code == ErrorCode::ReadTimeout;
}

template <CommandReader ReaderT>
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

template <CommandReader ReaderT>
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

// The tag in the field now. device: the identity the reader gave at the start
// of the run; an Identify that answers with another raises otherReaderCode.
template <CommandReader ReaderT>
std::string readCurrentTag(ReaderT& reader, const std::string& device, ErrorCode otherReaderCode) {
  std::string epc = readTag(reader);
  for (int reread = 0; reader.lastReplyMayBeLate(); ++reread) {
    if (reread == kReadsAfterIdentify) {
      fail(ErrorCode::ReadTimeout);
    }
    if (const std::string now = identify(reader); now != device) {
      diagnose("kx20: the reader changed during the run: it reported the identity %s, and now %s", device.c_str(),
               now.c_str());
      fail(otherReaderCode);
    }
    epc = readTag(reader);
  }
  return epc;
}

}  // namespace kx20::macos
