// The name the success line gives the platform: "darwin" on macOS, where the
// tool is at home, "linux" where it runs over the stand-in.
#pragma once

namespace kx20::host {

const char* platformName();

}  // namespace kx20::host
