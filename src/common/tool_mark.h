// How a run of this tool is told from any other program, whatever it is
// named and wherever its executable lies: every build of kx20 carries one ELF
// note of this name and type, which other runs look for in a lock holder's
// (or a note writer's) executable.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx20 {

inline constexpr std::string_view kToolMarkName = "kx20";
inline constexpr std::uint32_t kToolMarkType = 0x6b783230;  // "kx20"

}  // namespace kx20
