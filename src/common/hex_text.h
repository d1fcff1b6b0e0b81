// Bytes as text: two uppercase hexadecimal digits per byte, no separators, as
// every layer writes them (identities, EPCs, debug dumps, the simulator's log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx20 {

std::string hexText(const std::uint8_t* bytes, std::size_t count);

}  // namespace kx20
