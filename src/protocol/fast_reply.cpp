#include "protocol/fast_reply.h"

#include "executor/hex.h"
#include "protocol/commands.h"

namespace kx20 {

namespace {

constexpr std::size_t kCommandOffset = 5;
constexpr std::size_t kMinFrame = 8;
constexpr std::size_t kMaxFrame = 1024;
constexpr std::size_t kLengthFieldExtra = 4;  // the length field does not count "CT" and itself
constexpr std::size_t kEpcCountOffset = 7;
constexpr std::size_t kEpcOffset = 8;
constexpr std::size_t kMinEpcBytes = 2;
constexpr std::size_t kMaxEpcBytes = 62;
constexpr std::uint8_t kStatusNoTag = 0;

bool framingHolds(const std::uint8_t* bytes, std::size_t length) {
  if (bytes[0] != 'C' || bytes[1] != 'T') {
    return false;
  }
  const std::size_t lengthField = (static_cast<std::size_t>(bytes[2]) << 8) | bytes[3];
  if (lengthField + kLengthFieldExtra != length) {
    return false;
  }
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    sum = static_cast<std::uint8_t>(sum + bytes[i]);
  }
  return sum == 0;
}

FastReply withTag(const std::uint8_t* bytes, std::size_t length) {
  const std::size_t count = bytes[kEpcCountOffset];
  if (count % 2 != 0 || count < kMinEpcBytes || count > kMaxEpcBytes || length != count + kEpcOffset + 1) {
    return {FastReplyStatus::Malformed, {}};
  }
  return {FastReplyStatus::TagFound, macos::hex(bytes + kEpcOffset, count)};
}

}  // namespace

FastReply parseFastReply(const std::uint8_t* bytes, std::size_t length) {
  if (length <= kCommandOffset || bytes[kCommandOffset] != code(Command::FastRead)) {
    return {FastReplyStatus::NotFastRead, {}};
  }
  if (length < kMinFrame || length > kMaxFrame || !framingHolds(bytes, length)) {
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
