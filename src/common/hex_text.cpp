/*
 * Writes each byte high digit first, so 0x3F becomes "3F", and checks text against the same
 * digits.
 */
#include "common/hex_text.h"

#include <algorithm>

namespace kx20 {

std::string hexText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

bool isUpperHexText(std::string_view text) {
  // all_of holds for an empty range, so empty text passes; a caller that needs a length checks it
  // itself.
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace kx20
