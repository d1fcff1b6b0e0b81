// How a test's failure message shows an error code: by its name, as the error
// line writes it. GoogleTest finds PrintTo in the namespace of the type.
#pragma once

#include <ostream>

#include "common/error_code.h"

namespace kx20 {

inline void PrintTo(ErrorCode code, std::ostream* os) { *os << "ErrorCode " << errorName(code); }

}  // namespace kx20
