// The reader's command codes and configuration parameters: the one list the
// tool, the simulator and the tests take them from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx20 {

enum class Command : std::uint8_t {
  Identify = 0x10,
  FastRead = 0x07,
  WriteEpc = 0x04,
  ReadConfig = 0x23,
  WriteConfig = 0x24,
};

enum class ConfigParameter : std::uint8_t {
  Mode = 2,
  Power = 5,
};

constexpr std::uint8_t code(Command command) { return static_cast<std::uint8_t>(command); }
constexpr std::uint8_t number(ConfigParameter parameter) { return static_cast<std::uint8_t>(parameter); }

// A WriteEpc payload starts with the word count and four bytes of access
// password (zero); the EPC bytes follow.
inline constexpr std::size_t kWriteEpcHeader = 5;

// The one mode (of ConfigParameter::Mode) in which the reader writes an EPC.
inline constexpr std::uint8_t kWriteMode = 0;

}  // namespace kx20
