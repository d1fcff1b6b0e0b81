// What a call under test ended in, as one text to compare: "ok" (or the number
// it returned) when it returned, else the message of what it raised.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

namespace kx20::testsupport {

template <typename Call>
std::string outcomeOf(Call&& call) {
  try {
    using Returned = decltype(call());
    if constexpr (std::is_arithmetic_v<Returned>) {
      return std::to_string(call());
    } else {
      call();
      return "ok";
    }
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace kx20::testsupport
