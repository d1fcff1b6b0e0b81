// The reader's commands by the names the console and the log use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx20::sim {

inline constexpr std::uint8_t kIdentify = 0x10;
inline constexpr std::uint8_t kFastRead = 0x07;
inline constexpr std::uint8_t kWriteEpc = 0x04;
inline constexpr std::uint8_t kReadConfig = 0x23;
inline constexpr std::uint8_t kWriteConfig = 0x24;

inline constexpr std::uint8_t kModeParameter = 0x02;
inline constexpr std::uint8_t kPowerParameter = 0x05;

// identify, fastread, writeepc, readconfig or writeconfig.
std::optional<std::uint8_t> commandNamed(std::string_view name);
// The name of a known command, "0xNN" for any other code.
std::string commandName(std::uint8_t code);

}  // namespace kx20::sim
