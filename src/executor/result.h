#pragma once

#include <cstdint>
#include <string>

namespace kx20::macos {

// What one action found out.
struct Result {
  std::string device;
  std::string epc;
  std::int32_t power = -1;  // negative: the action did not concern power
};

}  // namespace kx20::macos
