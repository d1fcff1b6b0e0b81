#include "protocol/fast_reply.h"

#include "common/epc_limits.h"
#include "common/hex_text.h"
#include "protocol/commands.h"
#include "transport/frame_codec.h"

namespace kx20 {

namespace {

constexpr std::size_t kEpcCountOffset = kReplyDataOffset;
constexpr std::size_t kEpcOffset = kEpcCountOffset + 1;
constexpr std::uint8_t kStatusNoTag = 0;

FastReply withTag(const std::uint8_t* bytes, std::size_t length) {
  const std::size_t count = bytes[kEpcCountOffset];
  if (!isEpcLength(count) || length != count + kEpcOffset + 1) {
    return {FastReplyStatus::Malformed, {}};
  }
  return {FastReplyStatus::TagFound, hexText(bytes + kEpcOffset, count)};
}

}  // namespace

FastReply parseFastReply(const std::uint8_t* bytes, std::size_t length) {
  if (length <= kReplyCommandOffset || bytes[kReplyCommandOffset] != code(Command::FastRead)) {
    return {FastReplyStatus::NotFastRead, {}};
  }
  if (!isWholeReplyFrame({bytes, length})) {
    return {FastReplyStatus::Malformed, {}};
  }
  switch (bytes[kStatusOffset]) {
    case kStatusSuccess:
      return withTag(bytes, length);
    case kStatusNoTag:
      return {length == kBareReplyLength ? FastReplyStatus::NoTag : FastReplyStatus::Malformed, {}};
    default:
      return {FastReplyStatus::ReaderError, {}};
  }
}

}  // namespace kx20
