// The five actions a request may name; this is the one list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx20 {

enum class Action : std::uint8_t {
  Identify,
  Inventory,
  Write,
  GetPower,
  SetPower,  // stays last: kActionCount counts up to it
};

inline constexpr std::size_t kActionCount = static_cast<std::size_t>(Action::SetPower) + 1;

// The action's name, as a request writes it (get_power).
const char* actionName(Action action);
// The action of that name, byte for byte, if there is one.
std::optional<Action> actionNamed(std::string_view name);
// The request line a reason gives as its example: {"action":"identify"}.
std::string exampleRequestLine();

}  // namespace kx20
