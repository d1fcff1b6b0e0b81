#pragma once

#include <cstdint>
#include <vector>

namespace kx20 {

// Payloads, reports and frames.
using ByteVector = std::vector<std::uint8_t>;

}  // namespace kx20
