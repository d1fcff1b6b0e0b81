// The characters a request line's members are told by: what the intake takes
// and what its refusals explain, so that the two never disagree.
#pragma once

#include <string_view>

namespace kx20::app {

// White space as the classic locale has it, which the search's \s takes.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool isWhiteSpace(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

// What a member's value may hold: ASCII letters, digits and underscores.
constexpr bool isValueCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace kx20::app
