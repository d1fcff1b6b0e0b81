/*
 * Maps actions to their request names and back; actionName's switch is the single table, which the
 * reverse lookup searches.
 */
#include "common/action.h"

namespace kx20 {

const char* actionName(Action action) {
  switch (action) {
    case Action::Identify:
      return "identify";
    case Action::Inventory:
      return "inventory";
    case Action::Write:
      return "write";
    case Action::GetPower:
      return "get_power";
    case Action::SetPower:
      return "set_power";
  }
  return "";
}

std::string exampleRequestLine() { return std::string("{\"action\":\"") + actionName(Action::Identify) + "\"}"; }

std::optional<Action> actionNamed(std::string_view name) {
  // Relies on enumerators running from 0 without gaps; an unknown or empty name matches none.
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const auto action = static_cast<Action>(i);
    if (name == actionName(action)) {
      return action;
    }
  }
  return std::nullopt;
}

}  // namespace kx20
