/*
 * Replaces byte for byte, so the result is as long as the input: "/dev/x" becomes "_dev_x", and
 * empty text stays empty.
 */
#include "common/file_name.h"

namespace kx20 {

bool isFileNameSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

std::string fileNameSafe(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (const char c : text) {
    name += isFileNameSafe(c) ? c : '_';
  }
  return name;
}

}  // namespace kx20
