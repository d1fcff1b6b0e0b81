// What one run is asked and what its action found out.
#pragma once

#include <cstdint>
#include <string>

namespace kx20::macos {

// One parsed request. Members other than action hold a value only when the
// action reads it, and the raw text between its quotes.
struct Request {
  std::string action;
  std::string device;
  std::string expected;
  std::string epc;
  std::string power;
};

// What one action found out.
struct Result {
  std::string device;
  std::string epc;
  std::int32_t power = -1;  // negative: the action did not concern power
};

}  // namespace kx20::macos
