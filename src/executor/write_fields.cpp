#include "executor/write_fields.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "protocol/failure.h"

namespace kx20::macos {

namespace {

constexpr std::size_t kEpcWordChars = 4;
constexpr std::size_t kMaxEpcChars = 124;
constexpr std::size_t kDeviceChars = 18;

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isUpperHexText(const std::string& text) { return std::all_of(text.begin(), text.end(), isUpperHex); }

void checkEpcText(const std::string& text) {
  const std::size_t length = text.size();
  if (length < kEpcWordChars || length > kMaxEpcChars || length % kEpcWordChars != 0 || !isUpperHexText(text)) {
    fail("invalid_epc");
  }
}

}  // namespace

void validateWriteFields(const Request& request) {
  checkEpcText(request.epc);
  checkEpcText(request.expected);
  if (request.device.size() != kDeviceChars || !isUpperHexText(request.device)) {
    fail("invalid_epc");
  }
}

}  // namespace kx20::macos
