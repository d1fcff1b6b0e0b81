// What the platform tests share: finding devices through the HID Manager,
// recording input reports, and a fixture with a simulation directory that
// checks every CoreFoundation object has gone at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/reader_ids.h"
#include "hid_api/apple_hid.h"
#include "hid_api/cf_ref.h"
#include "platform/cf/stand_in.h"
#include "support/elapsed.h"
#include "support/eventually.h"
#include "support/sim_dir.h"
#include "support/temp_dir.h"
#include "support/virtual_device.h"
#include "transport/reader_search.h"

namespace kx20::platformtest {

using kx20::platform::CFRef;
using kx20::testsupport::Bytes;
using kx20::testsupport::eventually;
using kx20::testsupport::secondsSince;

// The tool's own matching dictionary: vendor, product, usage page.
inline CFRef<CFMutableDictionaryRef> kx20Matching() { return kx20::readerMatching(); }

// The matching devices, retained, in the order of the copied set.
struct Found {
  bool setReturned = false;
  std::vector<CFRef<IOHIDDeviceRef>> devices;
};

inline Found copyKx20Devices() {
  auto manager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone));
  IOHIDManagerSetDeviceMatching(manager.get(), kx20Matching().get());
  const auto set = CFRef<CFSetRef>::adopt(IOHIDManagerCopyDevices(manager.get()));
  Found found;
  if (!set) {
    return found;
  }
  found.setReturned = true;
  std::vector<const void*> values(static_cast<std::size_t>(CFSetGetCount(set.get())));
  CFSetGetValues(set.get(), values.data());
  for (const void* value : values) {
    found.devices.push_back(CFRef<IOHIDDeviceRef>::retain(static_cast<IOHIDDeviceRef>(const_cast<void*>(value))));
  }
  return found;
}

// The one matching device; fails the test when there is not exactly one.
inline CFRef<IOHIDDeviceRef> onlyKx20Device() {
  Found found = copyKx20Devices();
  EXPECT_EQ(found.devices.size(), 1u);
  return found.devices.empty() ? CFRef<IOHIDDeviceRef>() : std::move(found.devices.front());
}

// The property as an int, or none when absent or not a number.
inline std::optional<int> intProperty(IOHIDDeviceRef device, CFStringRef key) {
  const CFTypeRef value = IOHIDDeviceGetProperty(device, key);
  int number = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number)) {
    return std::nullopt;
  }
  return number;
}

// Registers itself as the input callback of a device and keeps what it gets.
class ReportRecorder {
 public:
  struct Report {
    IOReturn status;
    void* sender;
    IOHIDReportType type;
    uint32_t reportID;
    const uint8_t* buffer;
    Bytes bytes;
  };

  ReportRecorder(IOHIDDeviceRef device, std::size_t bufferSize) : buffer_(bufferSize) {
    IOHIDDeviceRegisterInputReportCallback(device, buffer_.data(), static_cast<CFIndex>(buffer_.size()), &received,
                                           this);
  }

  const std::vector<Report>& reports() const { return reports_; }
  const uint8_t* buffer() const { return buffer_.data(); }

 private:
  static void received(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                       uint8_t* report, CFIndex reportLength) {
    auto* self = static_cast<ReportRecorder*>(context);
    self->reports_.push_back(Report{result, sender, type, reportID, report, Bytes(report, report + reportLength)});
  }

  std::vector<uint8_t> buffer_;
  std::vector<Report> reports_;
};

// A simulation directory for the test, and no CoreFoundation object left behind.
class SimulatedDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = kx20::platform::liveObjectCount(); }
  void TearDown() override { EXPECT_EQ(kx20::platform::liveObjectCount(), liveAtStart_); }

  const std::string& directory() const { return directory_.path(); }

 private:
  kx20::testsupport::TempDir directory_;
  kx20::testsupport::ScopedSimDir simDir_{directory_.path()};
  std::size_t liveAtStart_ = 0;
};

// One open KX20 scheduled on this thread's run loop in the default mode.
class ScheduledKx20Test : public SimulatedDevicesTest {
 protected:
  void SetUp() override {
    SimulatedDevicesTest::SetUp();
    device_ = std::make_unique<kx20::testsupport::VirtualDevice>(directory(), "kx20");
    kx20_ = onlyKx20Device();
    ASSERT_TRUE(kx20_);
    ASSERT_EQ(IOHIDDeviceOpen(kx20_.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
    IOHIDDeviceScheduleWithRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  }
  void TearDown() override {
    if (kx20_) {
      IOHIDDeviceUnscheduleFromRunLoop(kx20_.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
      IOHIDDeviceClose(kx20_.get(), kIOHIDOptionsTypeNone);
      kx20_.reset();
    }
    SimulatedDevicesTest::TearDown();
  }

  std::unique_ptr<kx20::testsupport::VirtualDevice> device_;
  CFRef<IOHIDDeviceRef> kx20_;
};

}  // namespace kx20::platformtest
