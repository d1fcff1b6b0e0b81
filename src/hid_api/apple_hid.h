// The one place that decides where the HID Manager and run-loop API come from:
// the system frameworks on macOS, our own stand-in everywhere else.
#pragma once

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>
inline constexpr const char* kx20PlatformName = "darwin";
#else
#include "core_foundation.h"
#include "iokit_hid.h"
inline constexpr const char* kx20PlatformName = "linux";
#endif
