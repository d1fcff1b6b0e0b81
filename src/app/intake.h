// The request line and the command line turned into what one run needs. Only
// well-formed requests get past here; nothing touches a device.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "executor/request.h"

namespace kx20::app {

inline constexpr std::size_t kMaxRequestLine = 1024;

// The input up to its first newline, which is consumed and not kept; all of
// it when there is none. Holds at most one byte more than a request may have:
// a longer line raises invalid_request without being read to its end.
std::string readRequestLine(std::istream& input);

// The action and the fields it needs, each the raw text between its quotes.
// Raises invalid_request for a line longer than kMaxRequestLine, an unknown
// action, or a needed field that is missing or malformed.
macos::Request parseRequest(const std::string& line);

// The reader named by "observePowerOf": none when the quoted key is absent;
// raises invalid_request when the key is there without a well-formed value.
std::optional<std::string> observedDevice(const std::string& line);

// The value of the first well-formed member of that name anywhere in the
// line, as the search for "NAME"\s*:\s*"([a-zA-Z0-9_]*)" finds it (ECMAScript
// grammar, the classic locale's white space): the leftmost place where the
// quoted name, white space, a colon, white space and a string of letters,
// digits and underscores follow one another. None when there is none.
std::optional<std::string> memberValue(std::string_view line, std::string_view name);

// On only for exactly one argument equal to "--debug". Never refuses anything.
bool debugSwitch(int argc, const char* const* argv);

}  // namespace kx20::app
