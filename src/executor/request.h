#pragma once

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

}  // namespace kx20::macos
