#include "common/file_name.h"

namespace kx20 {

std::string fileNameSafe(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (const char c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return name;
}

}  // namespace kx20
