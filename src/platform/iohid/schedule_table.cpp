#include "platform/iohid/schedule_table.h"

#include <algorithm>

#include "platform/cf/cf_registry.h"

namespace kx20::platform {

void ScheduleTable::add(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode) {
  const std::lock_guard lock(mutex_);
  const bool present = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.device == device && entry.runLoop == runLoop && entry.mode == mode;
  });
  if (!present) {
    entries_.push_back(Entry{device, runLoop, mode});
  }
}

void ScheduleTable::remove(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.device == device && entry.runLoop == runLoop && entry.mode == mode;
  });
}

bool ScheduleTable::contains(IOHIDDeviceRef device, CFRunLoopRef runLoop, const std::string& mode) const {
  const std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.device == device && entry.runLoop == runLoop && entry.mode == mode;
  });
}

void ScheduleTable::forgetDevice(IOHIDDeviceRef device) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [device](const Entry& entry) { return entry.device == device; });
}

void ScheduleTable::forgetRunLoop(CFRunLoopRef runLoop) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [runLoop](const Entry& entry) { return entry.runLoop == runLoop; });
}

std::vector<CFRef<IOHIDDeviceRef>> ScheduleTable::devicesOn(CFRunLoopRef runLoop, const std::string& mode) const {
  const std::lock_guard lock(mutex_);
  std::vector<CFRef<IOHIDDeviceRef>> devices;
  for (const Entry& entry : entries_) {
    // A device whose last reference is going right now is about to leave the table.
    if (entry.runLoop == runLoop && entry.mode == mode && retainIfAlive(entry.device)) {
      devices.push_back(CFRef<IOHIDDeviceRef>::adopt(entry.device));
    }
  }
  return devices;
}

ScheduleTable& scheduleTable() {
  static ScheduleTable table;
  return table;
}

}  // namespace kx20::platform
