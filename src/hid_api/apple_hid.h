// The one place that decides where the HID Manager and run-loop API come from:
// the system frameworks on macOS, our own stand-in everywhere else.
#pragma once

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>
#else
#include "hid_api/core_foundation.h"
#include "hid_api/iokit_hid.h"
#endif
