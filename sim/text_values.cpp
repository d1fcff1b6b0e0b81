/*
 * Strict parsers for typed values: each accepts the whole text or returns nothing, and skips no
 * sign, space or prefix. parseEpc builds on parseHexBytes and adds only a length check.
 */
#include "text_values.h"

#include "common/epc_limits.h"

namespace kx20::sim {
namespace {

constexpr std::size_t kMaxDecimalDigits = 9;  // keeps the value inside unsigned

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<unsigned>(c - 'A' + 10);
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> parseDecimal(std::string_view text, unsigned max) {
  // Leading zeros count as digits, so 0000000001 is refused although its value is 1.
  if (text.empty() || text.size() > kMaxDecimalDigits) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<ByteVector> parseHexBytes(std::string_view text) {
  // Refusing an odd length up front also keeps text[i + 1] below inside the text.
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  ByteVector bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hexDigit(text[i]);
    const auto low = hexDigit(text[i + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
  }
  return bytes;
}

std::optional<ByteVector> parseEpc(std::string_view text) {
  auto bytes = parseHexBytes(text);
  // Empty text comes back from parseHexBytes as zero bytes, so the length check is what refuses
  // it.
  if (!bytes || !isEpcLength(bytes->size())) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace kx20::sim
