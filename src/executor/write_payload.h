#pragma once

#include <string>

#include "common/byte_vector.h"

namespace kx20::macos {

// The WriteEpc payload for a validated EPC text: the word count, four zero
// bytes, then the EPC bytes.
ByteVector writePayload(const std::string& epc);

}  // namespace kx20::macos
