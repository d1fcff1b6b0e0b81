/*
 * Formats in two passes of vsnprintf: the first only measures, the second writes into a string of
 * that size.
 */
#include "common/formatted.h"

#include <cstdio>

namespace kx20 {

std::string formatted(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = vformatted(format, arguments);
  va_end(arguments);
  return text;
}

std::string vformatted(const char* format, std::va_list arguments) {
  std::va_list measuring;
  // Measuring uses up a va_list, so it gets a copy and arguments stays intact for the second pass.
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) {
    return "";
  }
  // The extra character takes the terminating null, dropped again below.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  return text;
}

}  // namespace kx20
