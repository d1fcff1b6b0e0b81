// Text that becomes part of a file's name (a reader's place in the name of its
// lock or of its journal note) keeps only letters, digits, '.', '-' and '_':
// every other byte, '/' among them, becomes '_'.
#pragma once

#include <string>
#include <string_view>

namespace kx20 {

// Whether the character stands in a file's name as it is.
bool isFileNameSafe(char c);
std::string fileNameSafe(std::string_view text);

}  // namespace kx20
