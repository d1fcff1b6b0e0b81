/*
 * Checks the texts of a write request: both EPC texts first, then the device identity, with
 * InvalidEpc raised at the first misfit.
 */
#include "executor/write_fields.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/epc_limits.h"
#include "common/error_code.h"
#include "executor/identify.h"

namespace kx20::macos {

namespace {

// Two hexadecimal digits per byte.
constexpr std::size_t kEpcWordChars = 2 * kEpcWordBytes;
constexpr std::size_t kMaxEpcChars = 2 * kMaxEpcBytes;

// Lower case fails here, and no locale plays a part as it would in isxdigit-style calls.
bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isUpperHexText(const std::string& text) { return std::all_of(text.begin(), text.end(), isUpperHex); }

void checkEpcText(const std::string& text) {
  const std::size_t length = text.size();
  // The lower bound is what stops an empty text: 0 % kEpcWordChars is 0, so the remainder test
  // would pass it.
  if (length < kEpcWordChars || length > kMaxEpcChars || length % kEpcWordChars != 0 || !isUpperHexText(text)) {
    fail(ErrorCode::InvalidEpc);
  }
}

}  // namespace

bool isDeviceText(const std::string& text) { return text.size() == kDeviceChars && isUpperHexText(text); }

void validateWriteFields(const Request& request) {
  checkEpcText(request.epc);
  checkEpcText(request.expected);
  if (!isDeviceText(request.device)) {
    fail(ErrorCode::InvalidEpc);
  }
}

}  // namespace kx20::macos
