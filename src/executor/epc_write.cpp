#include "executor/epc_write.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/command_codes.h"
#include "common/diagnostics.h"
#include "common/epc_limits.h"
#include "common/hex_text.h"
#include "executor/identify.h"

namespace kx20::macos {
namespace {

// Two hexadecimal digits per byte.
constexpr std::size_t kEpcWordChars = 2 * kEpcWordBytes;
constexpr std::size_t kMaxEpcChars = 2 * kMaxEpcBytes;
constexpr std::size_t kZeroBytes = kWriteEpcHeader - 1;  // after the word count

// The first character that is no upper-case hexadecimal digit, as the reason names it.
std::string firstNonHexDigit(const std::string& text) {
  const auto at = std::find_if_not(text.begin(), text.end(), [](char c) { return isUpperHexText({&c, 1}); });
  const char c = *at;
  const bool lowerHex = (c >= 'a' && c <= 'f');
  return std::string("'") + c + "' (character " + std::to_string(at - text.begin() + 1) + ")" +
         (lowerHex ? ", a lower-case digit" : "");
}

void checkEpcText(const std::string& text, const char* member) {
  const std::size_t length = text.size();
  if (length < kEpcWordChars || length > kMaxEpcChars || length % kEpcWordChars != 0) {
    diagnose("kx20: \"%s\" is %zu characters long: an EPC is %zu to %zu hexadecimal digits, a multiple of %zu", member,
             length, kEpcWordChars, kMaxEpcChars, kEpcWordChars);
    fail(ErrorCode::InvalidEpc);
  }
  if (!isUpperHexText(text)) {
    diagnose("kx20: \"%s\" holds %s: an EPC is written in upper-case hexadecimal digits (0-9, A-F)", member,
             firstNonHexDigit(text).c_str());
    fail(ErrorCode::InvalidEpc);
  }
}

std::uint8_t hexDigitValue(char digit) {
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

}  // namespace

void validateWriteFields(const Request& request) {
  checkEpcText(request.epc, "epc");
  checkEpcText(request.expected, "expected");
  if (!isDeviceText(request.device)) {
    diagnose(
        "kx20: \"device\" is \"%s\": a reader's identity is %zu upper-case hexadecimal characters, as identify "
        "reports it",
        request.device.c_str(), kDeviceChars);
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
