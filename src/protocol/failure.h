// Every failure of the tool is a runtime error whose message is one error code.
#pragma once

#include <stdexcept>

namespace kx20 {

[[noreturn]] inline void fail(const char* code) { throw std::runtime_error(code); }

}  // namespace kx20
