// The stand-in's IOHIDDevice: one attached device of some family, its
// properties as CF objects, its open state and its input-report callback.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/deadline.h"
#include "hid_api/cf_ref.h"
#include "platform/cf/cf_object.h"
#include "platform/device/device_source.h"

struct KxIOHIDDevice final : kx20::platform::CFObject {
  explicit KxIOHIDDevice(std::unique_ptr<kx20::platform::DeviceConnection> connection);
  // Leaves every run loop, and closes the device when it is still open.
  ~KxIOHIDDevice() override;

  IOReturn open(IOOptionBits options);
  IOReturn close();
  IOReturn setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length);
  // Sends the report and returns; the callback gets its answer, or a timeout
  // once `timeout` seconds have passed (none when not above 0), inside a run of
  // the run loop.
  IOReturn setReportWithCallback(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length,
                                 CFTimeInterval timeout, IOHIDReportCallback callback, void* context);
  // The property owned by the device, or null when absent.
  CFTypeRef property(const std::string& key) const;
  void registerInputCallback(std::uint8_t* buffer, CFIndex length, IOHIDReportCallback callback, void* context);
  void registerRemovalCallback(IOHIDCallback callback, void* context);

  // For the run loop: whether input can arrive, where to poll for it, and how to take it.
  bool listening() const;
  int pollDescriptor() const;
  std::optional<kx20::platform::InputReport> readInput();
  bool inputWaiting() const;
  // Hands one report to the callback; false when none is registered.
  bool deliver(const kx20::platform::InputReport& report);
  void hangUp();
  // Calls back one report sent with a callback whose answer has come, or whose
  // time is up, or that a gone device will never answer; false when none is due.
  bool deliverSendAnswer();
  // Where an answer to a report sent with a callback may be polled for, if not pollDescriptor(); -1 otherwise.
  int answerDescriptor() const;
  // When the next report sent with a callback times out, if one waits with a timeout.
  std::optional<kx20::MonotonicClock::time_point> nextSendTimeout() const;
  // Once the device is gone, tells the removal callback, once; true when it did.
  bool deliverRemoval();

 private:
  // What the HID layer answers a send by itself, before the device sees it;
  // kIOReturnSuccess when the send may go out.
  IOReturn sendRefusal() const;

  std::unique_ptr<kx20::platform::DeviceConnection> connection_;
  std::map<std::string, kx20::platform::CFRef<CFTypeRef>> properties_;
  bool open_ = false;
  // Its open was refused because another program seized it: the HID layer
  // answers its sends itself, and hands over no input.
  bool seized_ = false;
  std::uint8_t* buffer_ = nullptr;
  CFIndex bufferLength_ = 0;
  IOHIDReportCallback callback_ = nullptr;
  void* context_ = nullptr;
  IOHIDCallback removalCallback_ = nullptr;
  void* removalContext_ = nullptr;
  bool removalDelivered_ = false;

  // A report sent with a callback. One whose callback has been told of its
  // timeout stays until its answer comes, which is then dropped.
  struct SentReport {
    std::optional<kx20::MonotonicClock::time_point> timeout;
    IOHIDReportCallback callback;
    void* context;
    IOHIDReportType type;
    CFIndex reportID;
    const std::uint8_t* report;
    CFIndex length;
    bool calledBack = false;
  };
  void callBack(SentReport& sent, IOReturn status);
  std::deque<SentReport> sent_;
};

namespace kx20::platform {

// A new device with a retain count of 1, owning the connection.
IOHIDDeviceRef createDevice(std::unique_ptr<DeviceConnection> connection);
KxIOHIDDevice& liveDevice(IOHIDDeviceRef device, const char* function);

}  // namespace kx20::platform
