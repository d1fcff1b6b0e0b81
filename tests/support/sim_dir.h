// Points KX20_SIM_DIR at a directory for the holder's lifetime, then puts back
// whatever was there before (or nothing).
#pragma once

#include <optional>
#include <string>

namespace kx20::testsupport {

class ScopedSimDir {
 public:
  // An empty value leaves the variable set but empty.
  explicit ScopedSimDir(const std::string& value);
  // Unsets the variable.
  ScopedSimDir();
  ~ScopedSimDir();
  ScopedSimDir(const ScopedSimDir&) = delete;
  ScopedSimDir& operator=(const ScopedSimDir&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kx20::testsupport
