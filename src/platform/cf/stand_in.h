// Hooks of the Linux stand-in for tests; not part of Apple's API.
#pragma once

#include <cstddef>

namespace kx20::platform {

// How many CoreFoundation objects are alive, constant strings and run loops not counted.
std::size_t liveObjectCount();

}  // namespace kx20::platform
