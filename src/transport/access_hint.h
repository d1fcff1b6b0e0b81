// What the tools add to the system's reason when a device may not be opened:
// where the user reads how to get access to the reader. kx20's line and
// kx20-list's "why" point to the same place.
#pragma once

#include <string>

namespace kx20 {

// The reason, then the pointer to the fix: Permission denied; see "...".
std::string withAccessHint(const std::string& reason);

}  // namespace kx20
