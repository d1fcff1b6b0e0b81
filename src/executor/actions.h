// The five actions a request may name.
#pragma once

#include <string>

namespace kx20::macos {

inline bool isPowerAction(const std::string& action) { return action == "get_power" || action == "set_power"; }

inline bool isKnownAction(const std::string& action) {
  return isPowerAction(action) || action == "identify" || action == "inventory" || action == "write";
}

}  // namespace kx20::macos
