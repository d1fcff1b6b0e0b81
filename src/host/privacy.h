// What keeps a reader that was found from being opened besides who the
// account is: on macOS its privacy settings and device management.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// Why an open refused as not permitted was refused, and where a user allows
// it; none where the platform's own reason says it (Linux: the node's
// permissions, which the stand-in gives).
std::optional<std::string> openNotPermitted();

}  // namespace kx20::host
