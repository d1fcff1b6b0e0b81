// The description a virtual device sends first: lines of Key=Value, read into
// its properties.
#pragma once

#include <optional>
#include <string_view>

#include "platform/device/device_source.h"

namespace kx20::platform {

// The properties described by the text after the kind byte, or none when it is malformed.
// A newline ends a line, so a final newline adds no line; any other empty line is malformed.
std::optional<Properties> parseDescription(std::string_view text);

// A value that is an optional '-' and 1 to 10 digits within a signed 32-bit integer.
std::optional<std::int32_t> parseNumber(std::string_view value);

}  // namespace kx20::platform
