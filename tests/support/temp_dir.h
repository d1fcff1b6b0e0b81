// A fresh directory under the system temp dir, named kx20..., removed with
// everything in it when the holder goes.
#pragma once

#include <string>

namespace kx20::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kx20::testsupport
