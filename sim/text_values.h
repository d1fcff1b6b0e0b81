// The values a user types: decimal numbers, hexadecimal bytes, EPCs.
#pragma once

#include <optional>
#include <string_view>

#include "common/byte_vector.h"

namespace kx20::sim {

// 1 to 9 decimal digits (nothing else) whose value is at most max.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max);
// Pairs of hexadecimal digits, either case; the empty text gives no bytes.
std::optional<ByteVector> parseHexBytes(std::string_view text);
// An EPC as a tag holds it: 2 to 62 bytes in whole 16-bit words.
std::optional<ByteVector> parseEpc(std::string_view text);

}  // namespace kx20::sim
