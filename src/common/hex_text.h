// Bytes as text: two uppercase hexadecimal digits per byte, no separators, as
// every layer writes them (identities, EPCs, debug dumps, the simulator's log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx20 {

std::string hexText(const std::uint8_t* bytes, std::size_t count);

// Whether every character is an uppercase hexadecimal digit (0-9, A-F), as the
// tool writes identities and EPCs; lowercase letters are not.
bool isUpperHexText(std::string_view text);

}  // namespace kx20
