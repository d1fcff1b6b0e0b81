// How a KX20 presents itself on USB: the identifiers the tool matches and the
// simulator and test devices describe.
#pragma once

namespace kx20 {

inline constexpr int kVendorId = 0x1A86;
inline constexpr int kProductId = 0xE010;
inline constexpr int kPrimaryUsagePage = 0xFF00;

}  // namespace kx20
