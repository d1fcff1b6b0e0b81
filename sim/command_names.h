// The reader's commands by the names the console and the log use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_codes.h"

namespace kx20::sim {

inline constexpr std::uint8_t kIdentify = code(Command::Identify);
inline constexpr std::uint8_t kFastRead = code(Command::FastRead);
inline constexpr std::uint8_t kWriteEpc = code(Command::WriteEpc);
inline constexpr std::uint8_t kReadConfig = code(Command::ReadConfig);
inline constexpr std::uint8_t kWriteConfig = code(Command::WriteConfig);

inline constexpr std::uint8_t kModeParameter = number(ConfigParameter::Mode);
inline constexpr std::uint8_t kPowerParameter = number(ConfigParameter::Power);

// identify, fastread, writeepc, readconfig or writeconfig.
std::optional<std::uint8_t> commandNamed(std::string_view name);
// The name of a known command, "0xNN" for any other code.
std::string commandName(std::uint8_t code);

}  // namespace kx20::sim
