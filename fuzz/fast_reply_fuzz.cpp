// Any bytes as a fast-read reply frame. The frame is copied into a buffer of its
// exact size, so any read past its end is caught by AddressSanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "check.h"
#include "common/hex_text.h"
#include "protocol/fast_reply.h"
#include "transport/frame_codec.h"

namespace {

// An empty text passes here, so checkTagFound bounds the length on its own.
bool isUppercaseHex(const std::string& text) { return text.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

// The size is checked before frame[7] is read. The bounds come from 8 bytes before the EPC, 2 to
// 62 EPC bytes and the checksum: 8 + 2 + 1 = 11 and 8 + 62 + 1 = 71.
void checkTagFound(const std::uint8_t* frame, std::size_t size, const std::string& epc) {
  check(size >= 11 && size <= 71, "a tag reply is 11 to 71 bytes");
  const std::size_t count = frame[7];
  check(epc.size() == 2 * count, "epc has two digits per counted byte");
  check(epc.size() >= 4 && epc.size() <= 124 && epc.size() % 4 == 0, "epc is 4 to 124 digits in whole words");
  check(isUppercaseHex(epc), "epc is uppercase hexadecimal");
  check(epc == kx20::hexText(frame + 8, count), "epc renders the counted bytes");
  check(kx20::byteSum({frame, size}) == 0 && frame[6] == 1, "a tag reply is a valid success frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = std::make_unique<std::uint8_t[]>(size);
  std::copy(data, data + size, frame.get());

  const kx20::FastReply parsed = kx20::parseFastReply(frame.get(), size);

  // The size test runs first so that frame[5] is never read from a shorter buffer; under 6 bytes
  // counts as no answer.
  const bool answersFastRead = size >= 6 && frame[5] == 0x07;
  // Comparing the two truth values checks both directions at once.
  check((parsed.status == kx20::FastReplyStatus::NotFastRead) == !answersFastRead,
        "NotFastRead exactly when the frame does not answer a fast read");
  // A 6-byte frame with 0x07 at index 5 does answer a fast read, yet is too short to be a reply,
  // so it lands here.
  if (answersFastRead && (size < kx20::kMinReplyFrame || size > kx20::kMaxReplyFrame)) {
    check(parsed.status == kx20::FastReplyStatus::Malformed, "a frame of impossible length is Malformed");
  }
  if (parsed.status == kx20::FastReplyStatus::NoTag) {
    check(size == 8 && frame[6] == 0 && kx20::byteSum({frame.get(), size}) == 0, "NoTag is a valid 8-byte frame");
  }
  if (parsed.status == kx20::FastReplyStatus::TagFound) {
    checkTagFound(frame.get(), size, parsed.epc);
  } else {
    check(parsed.epc.empty(), "epc is empty unless a tag was found");
  }
  return 0;
}
