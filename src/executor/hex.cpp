/*
 * Forwards to hexText, so both give the same text.
 */
#include "executor/hex.h"

#include "common/hex_text.h"

namespace kx20::macos {

std::string hex(const std::uint8_t* bytes, std::size_t count) { return hexText(bytes, count); }

}  // namespace kx20::macos
