// What the platform can tell a user whose run found no reader, beyond the
// code: the place it searched and what it found there.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// One line, or none when there is nothing to add.
std::optional<std::string> noReaderFound();

}  // namespace kx20::host
