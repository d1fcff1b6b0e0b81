// Properties that only our Linux stand-in gives a device: the node or socket
// it is reached through, and, after an open that failed, the system's reason.
// A device of the real frameworks has neither, and the tool does without.
#pragma once

#define kx20DevicePathKey "DevicePath"
#define kx20OpenErrorKey "OpenError"
