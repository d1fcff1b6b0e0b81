#pragma once

#include <string>

#include "executor/request.h"

namespace kx20::macos {

// Whether the text is a reader identity as the tool writes it: 18 uppercase
// hexadecimal digits.
bool isDeviceText(const std::string& text);

// Raises invalid_epc unless epc and expected are 1 to 31 words of uppercase
// hexadecimal and device is an 18-character reader identity. Sends nothing.
void validateWriteFields(const Request& request);

}  // namespace kx20::macos
