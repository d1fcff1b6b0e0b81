// Scheduling a device on a thread's run loop: what connects the two, above both.
#include "platform/cf/cf_string.h"
#include "platform/iohid/hid_device.h"
#include "platform/iohid/run_loop.h"
#include "platform/iohid/schedule_table.h"

void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode) {
  constexpr const char* kFunction = "IOHIDDeviceScheduleWithRunLoop";
  kx20::platform::liveDevice(device, kFunction);
  kx20::platform::liveRunLoop(runLoop, kFunction);
  kx20::platform::scheduleTable().add(device, runLoop, kx20::platform::stringText(runLoopMode, kFunction));
}

void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode) {
  constexpr const char* kFunction = "IOHIDDeviceUnscheduleFromRunLoop";
  kx20::platform::liveDevice(device, kFunction);
  kx20::platform::liveRunLoop(runLoop, kFunction);
  kx20::platform::scheduleTable().remove(device, runLoop, kx20::platform::stringText(runLoopMode, kFunction));
}
