// The reader's modes as the write sees them: it runs in mode 0, and a reader
// reports modes up to 2.
#pragma once

#include <cstdint>

namespace kx20::macos {

inline constexpr std::uint8_t kWriteMode = 0;
inline constexpr std::uint8_t kMaxMode = 2;

}  // namespace kx20::macos
