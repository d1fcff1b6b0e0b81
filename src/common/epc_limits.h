// How long an EPC can be: 1 to 31 words of 16 bits, 2 to 62 bytes.
#pragma once

#include <cstddef>

namespace kx20 {

inline constexpr std::size_t kEpcWordBytes = 2;
inline constexpr std::size_t kMinEpcBytes = 2;
inline constexpr std::size_t kMaxEpcBytes = 62;

// Whether a tag can hold an EPC of this many bytes.
constexpr bool isEpcLength(std::size_t bytes) {
  return bytes >= kMinEpcBytes && bytes <= kMaxEpcBytes && bytes % kEpcWordBytes == 0;
}

}  // namespace kx20
