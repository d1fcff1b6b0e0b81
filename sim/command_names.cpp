/*
 * Translates between command codes and their console names by a linear search of one table, which
 * both directions share. A name not in it gives no code, while an unknown code still gets a
 * printable hexadecimal text.
 */
#include "command_names.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kx20::sim {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 5> kCommands{{
    {"identify", kIdentify},
    {"fastread", kFastRead},
    {"writeepc", kWriteEpc},
    {"readconfig", kReadConfig},
    {"writeconfig", kWriteConfig},
}};

}  // namespace

std::optional<std::uint8_t> commandNamed(std::string_view name) {
  for (const auto& [known, code] : kCommands) {
    if (known == name) {
      return code;
    }
  }
  return std::nullopt;
}

std::string commandName(std::uint8_t code) {
  for (const auto& [known, knownCode] : kCommands) {
    if (knownCode == code) {
      return std::string(known);
    }
  }
  std::array<char, 8> text{};
  // Four characters and the terminator fit the buffer.
  std::snprintf(text.data(), text.size(), "0x%02X", code);
  return text.data();
}

}  // namespace kx20::sim
