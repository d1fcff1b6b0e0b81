// What a test looks at in the file system: whether anything is at a path, and
// a file's text.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kx20::testsupport {

// Whether anything is at the path; a link counts itself and is not followed.
inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The file's text; empty when there is none to read.
inline std::string fileText(const std::string& path) {
  const std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace kx20::testsupport
