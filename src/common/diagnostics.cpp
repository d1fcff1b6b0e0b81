#include "common/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kx20 {

void diagnose(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string line(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) {
    std::vsnprintf(line.data(), line.size(), format, arguments);
  }
  va_end(arguments);
  line.back() = '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx20
