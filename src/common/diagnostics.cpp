/*
 * Formats the message through vformatted, then hands the text and its newline to standard error in
 * one fwrite call.
 */
#include "common/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/formatted.h"

namespace kx20 {

void diagnose(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string line = vformatted(format, arguments);
  va_end(arguments);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx20
