// What the platforms' places are made of: the environment, read in one place.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// The variable's value; none when it is unset or empty.
std::optional<std::string> environmentValue(const char* name);

// The user's own state directory for this tool on this platform, if there is a home.
std::optional<std::string> userStateDirectory();

}  // namespace kx20::host
