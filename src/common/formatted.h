// Text made from a printf format. A reason is written whole in its format,
// with only the values put in, so that grep finds the sentence a user reads.
#pragma once

#include <cstdarg>
#include <string>

namespace kx20 {

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string vformatted(const char* format, std::va_list arguments);

}  // namespace kx20
