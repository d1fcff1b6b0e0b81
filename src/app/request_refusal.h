// Why a request line was refused, in words that say what to change. The
// intake decides whether a line passes; these only describe a line it has
// already refused, so they look at it more closely than its rules do.
#pragma once

#include <string>
#include <string_view>

namespace kx20::app {

// The line holds no well-formed "name": "value": the member is absent, its
// value is not a JSON string (a number, say), or the string holds a character
// other than a letter, digit or underscore. An absent "action" in a line that
// is not one JSON object says that instead.
std::string whyNoField(std::string_view line, std::string_view name);

// The action's value is none of the five names.
std::string whyNoSuchAction(std::string_view value);

}  // namespace kx20::app
