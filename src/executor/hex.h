#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx20::macos {

// Two uppercase hexadecimal digits per byte, no separators.
std::string hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace kx20::macos
