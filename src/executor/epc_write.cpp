/*
 * Checks the texts of a write request and packs the new EPC into the command's payload.
 * validateWriteFields has to pass first, as execute arranges before it queries the reader, because
 * writePayload and hexDigitValue check neither length nor digits. A refusal prints its reason
 * through diagnose, then throws InvalidEpc through fail.
 */
#include "executor/epc_write.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/action.h"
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

void checkEpcText(const std::string& text, const char* member) {
  const std::size_t length = text.size();
  // Counted in characters, four to a word: 4 to 124 pass in steps of four, so 24 is accepted and
  // 26 is not.
  if (length < kEpcWordChars || length > kMaxEpcChars || length % kEpcWordChars != 0) {
    diagnose("kx20: \"%s\" is %zu characters long: an EPC is %zu to %zu hexadecimal digits, a multiple of %zu", member,
             length, kEpcWordChars, kMaxEpcChars, kEpcWordChars);
    fail(ErrorCode::InvalidEpc);
  }
  // The intake lets only letters, digits and underscores into a value.
  const auto bad = std::find_if_not(text.begin(), text.end(), [](char c) { return isUpperHexText({&c, 1}); });
  if (bad == text.end()) {
    return;
  }
  // Positions are reported from 1, so a bad first character is character 1.
  const auto at = static_cast<std::size_t>(bad - text.begin()) + 1;
  if (*bad >= 'a' && *bad <= 'f') {
    diagnose(
        "kx20: \"%s\" holds '%c' (character %zu), a lower-case digit: an EPC is written in upper-case "
        "hexadecimal digits (0-9, A-F)",
        member, *bad, at);
  } else {
    diagnose("kx20: \"%s\" holds '%c' (character %zu): an EPC is written in upper-case hexadecimal digits (0-9, A-F)",
             member, *bad, at);
  }
  fail(ErrorCode::InvalidEpc);
}

std::uint8_t hexDigitValue(char digit) {
  // Works only for 0-9 and A-F: '7' gives 7, and 'C' gives 2 + 10 = 12.
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

}  // namespace

void validateWriteFields(const Request& request) {
  checkEpcText(request.epc, "epc");
  checkEpcText(request.expected, "expected");
  if (!isDeviceText(request.device)) {
    diagnose(
        "kx20: \"device\" is \"%s\": a reader's identity is %zu upper-case hexadecimal characters, as %s reports it",
        request.device.c_str(), kDeviceChars, actionName(Action::Identify));
    fail(ErrorCode::InvalidEpc);
  }
}

ByteVector writePayload(const std::string& epc) {
  ByteVector payload;
  payload.reserve(1 + kZeroBytes + epc.size() / 2);
  // The count is in words, not bytes: "E2003412" has 8 characters, so the count is 2, and the
  // bytes E2 00 34 12 follow the zeros. The limit of 31 words keeps it within one byte.
  payload.push_back(static_cast<std::uint8_t>(epc.size() / kEpcWordChars));
  payload.insert(payload.end(), kZeroBytes, 0);
  for (std::size_t i = 0; i + 1 < epc.size(); i += 2) {
    payload.push_back(static_cast<std::uint8_t>((hexDigitValue(epc[i]) << 4) | hexDigitValue(epc[i + 1])));
  }
  return payload;
}

}  // namespace kx20::macos
