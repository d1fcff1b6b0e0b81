// Which devices are scheduled on which thread's run loop, in which modes.
// Devices and run loops may go in any order; each forgets the other on its way.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hid_api/cf_ref.h"
#include "hid_api/iokit_hid.h"

namespace kx20::platform {

class ScheduleTable {
 public:
  void add(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode);
  void remove(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode);
  bool contains(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode) const;
  void forgetDevice(IOHIDDeviceRef device);
  void forgetRunLoop(CFRunLoopRef runLoop);
  // The devices scheduled on the run loop in the mode, each retained for the caller.
  std::vector<CFRef<IOHIDDeviceRef>> devicesOn(CFRunLoopRef runLoop, const std::string& mode) const;

 private:
  struct Entry {
    IOHIDDeviceRef device;
    CFRunLoopRef runLoop;
    std::string mode;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

ScheduleTable& scheduleTable();

}  // namespace kx20::platform
