// Whether a device's properties satisfy a HID Manager matching dictionary.
#pragma once

#include "platform/cf/cf_dictionary.h"
#include "platform/device/device_source.h"

namespace kx20::platform {

// As a Mac's HID matching: each key of the dictionary that it compares must
// be a property of the device with the same value (a number for a CF number,
// the same text for a CF string), HIDDefaultBehavior and HIDCompatibilityInterface
// only ask that the device has the property, and any other key is not compared
// at all.
bool matches(const KxCFDictionary& matching, const Properties& properties);

}  // namespace kx20::platform
