/*
 * Creates a uniquely named directory with mkdtemp and removes the tree on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp on macOS; glibc has it in stdlib.h

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kx20::testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx20XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kx20::testsupport
