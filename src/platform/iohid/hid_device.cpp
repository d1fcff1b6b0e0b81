#include "platform/iohid/hid_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/deadline.h"
#include "hid_api/stand_in_keys.h"
#include "platform/cf/cf_number.h"
#include "platform/cf/cf_registry.h"
#include "platform/cf/cf_string.h"
#include "platform/iohid/schedule_table.h"

namespace kx20::platform {
namespace {

std::optional<MonotonicClock::time_point> timeoutAfter(CFTimeInterval seconds) {
  if (!(seconds > 0)) {
    return std::nullopt;
  }
  return kx20::deadlineAfter(seconds);
}

CFRef<CFTypeRef> propertyObject(const PropertyValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    return CFRef<CFTypeRef>::adopt(createNumber(*number));
  }
  return CFRef<CFTypeRef>::adopt(createString(std::get<std::string>(value)));
}

}  // namespace

IOHIDDeviceRef createDevice(std::unique_ptr<DeviceConnection> connection) {
  return createObject<KxIOHIDDevice>(std::move(connection));
}

KxIOHIDDevice& liveDevice(IOHIDDeviceRef device, const char* function) {
  return liveObjectAs<KxIOHIDDevice>(device, typeids::kHIDDevice, function);
}

}  // namespace kx20::platform

KxIOHIDDevice::KxIOHIDDevice(std::unique_ptr<kx20::platform::DeviceConnection> connection)
    : CFObject(kx20::platform::typeids::kHIDDevice), connection_(std::move(connection)) {
  for (const auto& [key, value] : connection_->properties()) {
    properties_.emplace(key, kx20::platform::propertyObject(value));
  }
}

KxIOHIDDevice::~KxIOHIDDevice() {
  kx20::platform::scheduleTable().forgetDevice(this);
  if (open_) {
    connection_->close();
  }
}

IOReturn KxIOHIDDevice::open(IOOptionBits options) {
  if (connection_->gone()) {
    return kx20::platform::kConnectionBroken;
  }
  if (open_) {
    return kIOReturnSuccess;
  }
  const IOReturn status = connection_->open(options);
  // As on a Mac, an open refused because another program has seized the
  // device still leaves it open in this process, to be closed; the device
  // hears none of its sends.
  open_ = status == kIOReturnSuccess || status == kIOReturnExclusiveAccess;
  seized_ = status == kIOReturnExclusiveAccess;
  if (const auto reason = connection_->openError(); status != kIOReturnSuccess && reason) {
    properties_.insert_or_assign(kx20OpenErrorKey, kx20::platform::propertyObject(*reason));
  }
  return status;
}

IOReturn KxIOHIDDevice::close() {
  if (!open_) {
    return connection_->gone() ? kx20::platform::kConnectionBroken : kIOReturnNotOpen;
  }
  open_ = false;
  seized_ = false;
  sent_.clear();  // a closed device calls nothing back
  return connection_->close();
}

IOReturn KxIOHIDDevice::sendRefusal() const {
  if (connection_->gone()) {
    return kx20::platform::kConnectionBroken;
  }
  if (!open_) {
    return kIOReturnNotOpen;
  }
  if (seized_) {
    return kIOReturnExclusiveAccess;
  }
  return kIOReturnSuccess;
}

IOReturn KxIOHIDDevice::setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) {
  if (const IOReturn refused = sendRefusal(); refused != kIOReturnSuccess) {
    return refused;
  }
  return connection_->setReport(type, reportID, report, length);
}

IOReturn KxIOHIDDevice::setReportWithCallback(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report,
                                              CFIndex length, CFTimeInterval timeout, IOHIDReportCallback callback,
                                              void* context) {
  if (const IOReturn refused = sendRefusal(); refused != kIOReturnSuccess) {
    return refused;
  }
  const IOReturn status = connection_->startReport(type, reportID, report, length);
  if (status == kIOReturnSuccess) {
    sent_.push_back(
        SentReport{kx20::platform::timeoutAfter(timeout), callback, context, type, reportID, report, length});
  }
  return status;
}

// Marked before the call, which may send again or run the run loop itself.
void KxIOHIDDevice::callBack(SentReport& sent, IOReturn status) {
  sent.calledBack = true;
  const SentReport told = sent;
  if (told.callback != nullptr) {
    told.callback(told.context, status, this, told.type, static_cast<uint32_t>(told.reportID),
                  const_cast<std::uint8_t*>(told.report), told.length);
  }
}

// An answer that nothing awaits any more (its device went away meanwhile) is
// taken all the same, so that it does not keep the run loop awake.
bool KxIOHIDDevice::deliverSendAnswer() {
  while (const auto answer = connection_->takeAnswer()) {
    if (sent_.empty()) {
      continue;
    }
    SentReport oldest = sent_.front();
    sent_.pop_front();
    if (!oldest.calledBack) {
      callBack(oldest, *answer);
      return true;
    }
  }
  const auto now = kx20::MonotonicClock::now();
  for (SentReport& sent : sent_) {
    if (!sent.calledBack && sent.timeout && now >= *sent.timeout) {
      callBack(sent, kIOReturnTimeout);
      return true;
    }
  }
  if (connection_->gone()) {
    for (SentReport& sent : sent_) {
      if (!sent.calledBack) {
        callBack(sent, kx20::platform::kConnectionBroken);
        return true;
      }
    }
    sent_.clear();
  }
  return false;
}

int KxIOHIDDevice::answerDescriptor() const { return listening() ? connection_->answerDescriptor() : -1; }

std::optional<kx20::MonotonicClock::time_point> KxIOHIDDevice::nextSendTimeout() const {
  std::optional<kx20::MonotonicClock::time_point> next;
  for (const SentReport& sent : sent_) {
    if (!sent.calledBack && sent.timeout && (!next || *sent.timeout < *next)) {
      next = sent.timeout;
    }
  }
  return next;
}

CFTypeRef KxIOHIDDevice::property(const std::string& key) const {
  const auto found = properties_.find(key);
  return found == properties_.end() ? nullptr : found->second.get();
}

void KxIOHIDDevice::registerInputCallback(std::uint8_t* buffer, CFIndex length, IOHIDReportCallback callback,
                                          void* context) {
  buffer_ = buffer;
  bufferLength_ = buffer == nullptr ? 0 : std::max<CFIndex>(length, 0);
  callback_ = callback;
  context_ = context;
}

void KxIOHIDDevice::registerRemovalCallback(IOHIDCallback callback, void* context) {
  removalCallback_ = callback;
  removalContext_ = context;
}

bool KxIOHIDDevice::deliverRemoval() {
  if (!connection_->gone() || removalDelivered_ || removalCallback_ == nullptr) {
    return false;
  }
  removalDelivered_ = true;
  removalCallback_(removalContext_, kIOReturnSuccess, this);
  return true;
}

bool KxIOHIDDevice::listening() const { return open_ && !seized_ && !connection_->gone(); }

int KxIOHIDDevice::pollDescriptor() const { return listening() ? connection_->pollDescriptor() : -1; }

std::optional<kx20::platform::InputReport> KxIOHIDDevice::readInput() {
  return listening() ? connection_->readInput() : std::nullopt;
}

bool KxIOHIDDevice::inputWaiting() const { return listening() && connection_->inputWaiting(); }

bool KxIOHIDDevice::deliver(const kx20::platform::InputReport& report) {
  if (callback_ == nullptr) {
    return false;
  }
  const CFIndex length = std::min(static_cast<CFIndex>(report.bytes.size()), bufferLength_);
  if (length > 0) {
    std::memcpy(buffer_, report.bytes.data(), static_cast<std::size_t>(length));
  }
  callback_(context_, report.status, this, kIOHIDReportTypeInput, 0, buffer_, length);
  return true;
}

void KxIOHIDDevice::hangUp() {
  if (!connection_->gone()) {
    connection_->markGone();
  }
}

IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options) {
  return kx20::platform::liveDevice(device, "IOHIDDeviceOpen").open(options);
}

IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits) {
  return kx20::platform::liveDevice(device, "IOHIDDeviceClose").close();
}

CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key) {
  const KxIOHIDDevice& live = kx20::platform::liveDevice(device, "IOHIDDeviceGetProperty");
  return live.property(kx20::platform::stringText(key, "IOHIDDeviceGetProperty"));
}

void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report, CFIndex reportLength,
                                            IOHIDReportCallback callback, void* context) {
  kx20::platform::liveDevice(device, "IOHIDDeviceRegisterInputReportCallback")
      .registerInputCallback(report, reportLength, callback, context);
}

void IOHIDDeviceRegisterRemovalCallback(IOHIDDeviceRef device, IOHIDCallback callback, void* context) {
  kx20::platform::liveDevice(device, "IOHIDDeviceRegisterRemovalCallback").registerRemovalCallback(callback, context);
}

IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength) {
  return kx20::platform::liveDevice(device, "IOHIDDeviceSetReport")
      .setReport(reportType, reportID, report, reportLength);
}

IOReturn IOHIDDeviceSetReportWithCallback(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                                          const uint8_t* report, CFIndex reportLength, CFTimeInterval timeout,
                                          IOHIDReportCallback callback, void* context) {
  return kx20::platform::liveDevice(device, "IOHIDDeviceSetReportWithCallback")
      .setReportWithCallback(reportType, reportID, report, reportLength, timeout, callback, context);
}
