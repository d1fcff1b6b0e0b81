// Whether a device's properties satisfy a HID Manager matching dictionary.
#pragma once

#include "platform/cf/cf_dictionary.h"
#include "platform/device/device_source.h"

namespace kx20::platform {

// Every key of the dictionary must be a property of the device with the same
// value: a number for a CF number, the same text for a CF string.
bool matches(const KxCFDictionary& matching, const Properties& properties);

}  // namespace kx20::platform
