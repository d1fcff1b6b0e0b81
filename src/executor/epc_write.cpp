#include "executor/epc_write.h"

#include <cstddef>

#include "common/command_codes.h"
#include "common/epc_limits.h"
#include "common/hex_text.h"
#include "executor/identify.h"

namespace kx20::macos {
namespace {

// Two hexadecimal digits per byte.
constexpr std::size_t kEpcWordChars = 2 * kEpcWordBytes;
constexpr std::size_t kMaxEpcChars = 2 * kMaxEpcBytes;
constexpr std::size_t kZeroBytes = kWriteEpcHeader - 1;  // after the word count

void checkEpcText(const std::string& text) {
  const std::size_t length = text.size();
  if (length < kEpcWordChars || length > kMaxEpcChars || length % kEpcWordChars != 0 || !isUpperHexText(text)) {
    fail(ErrorCode::InvalidEpc);
  }
}

std::uint8_t hexDigitValue(char digit) {
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

}  // namespace

void validateWriteFields(const Request& request) {
  checkEpcText(request.epc);
  checkEpcText(request.expected);
  if (!isDeviceText(request.device)) {
    fail(ErrorCode::InvalidEpc);
  }
}

ByteVector writePayload(const std::string& epc) {
  ByteVector payload;
  payload.reserve(1 + kZeroBytes + epc.size() / 2);
  payload.push_back(static_cast<std::uint8_t>(epc.size() / kEpcWordChars));
  payload.insert(payload.end(), kZeroBytes, 0);
  for (std::size_t i = 0; i + 1 < epc.size(); i += 2) {
    payload.push_back(static_cast<std::uint8_t>((hexDigitValue(epc[i]) << 4) | hexDigitValue(epc[i + 1])));
  }
  return payload;
}

}  // namespace kx20::macos
