/*
 * Saves the variable's value on construction and writes it back on destruction, so nested scopes
 * must end in reverse order.
 */
#include "support/sim_dir.h"

#include <stdlib.h>

namespace kx20::testsupport {
namespace {

constexpr const char* kVariable = "KX20_SIM_DIR";

// Copies the text, as a later setenv may invalidate getenv's pointer; nullopt keeps unset apart
// from empty.
std::optional<std::string> currentValue() {
  const char* const value = ::getenv(kVariable);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

ScopedSimDir::ScopedSimDir(const std::string& value) : previous_(currentValue()) {
  ::setenv(kVariable, value.c_str(), 1);
}

ScopedSimDir::ScopedSimDir() : previous_(currentValue()) { ::unsetenv(kVariable); }

ScopedSimDir::~ScopedSimDir() {
  if (previous_) {
    ::setenv(kVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

}  // namespace kx20::testsupport
