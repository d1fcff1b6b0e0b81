#include "transport/reader.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/command_codes.h"
#include "common/hex_text.h"
#include "common/reader_ids.h"
#include "transport/frame_codec.h"
#include "transport/interruption.h"

namespace {

using kx20::platform::CFRef;

constexpr int kMaxReportSize = 4096;
constexpr int kMinOutputReportSize = 8;

constexpr CFTimeInterval kPreDrainSeconds = 0.1;
constexpr CFTimeInterval kWaitStepSeconds = 0.05;
constexpr CFTimeInterval kReplyTimeoutSeconds = 2.0;
constexpr CFTimeInterval kWriteReplyTimeoutSeconds = 7.0;

[[noreturn]] void fail(const char* code) { throw std::runtime_error(code); }

void setNumber(CFMutableDictionaryRef dictionary, CFStringRef key, int value) {
  const auto number = CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
  CFDictionarySetValue(dictionary, key, number.get());
}

CFRef<CFMutableDictionaryRef> readerMatching() {
  auto matching = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  setNumber(matching.get(), CFSTR(kIOHIDVendorIDKey), kx20::kVendorId);
  setNumber(matching.get(), CFSTR(kIOHIDProductIDKey), kx20::kProductId);
  setNumber(matching.get(), CFSTR(kIOHIDPrimaryUsagePageKey), kx20::kPrimaryUsagePage);
  return matching;
}

// The property as an int, or none when it is absent or not a number.
bool readIntProperty(IOHIDDeviceRef device, CFStringRef key, int& value) {
  const CFTypeRef property = IOHIDDeviceGetProperty(device, key);
  if (property == nullptr || CFGetTypeID(property) != CFNumberGetTypeID()) {
    return false;
  }
  return CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberIntType, &value) != 0;
}

CFTimeInterval ownTimeout(std::uint8_t command) {
  return command == kx20::code(kx20::Command::WriteEpc) ? kWriteReplyTimeoutSeconds : kReplyTimeoutSeconds;
}

CFTimeInterval replyTimeout(std::uint8_t command, Reader::Patience patience) {
  const CFTimeInterval queuedBehind = patience == Reader::Patience::BehindAnInterruptedRun
                                          ? std::max(kWriteReplyTimeoutSeconds, kReplyTimeoutSeconds)
                                          : 0;
  return queuedBehind + ownTimeout(command);
}

void runLoopFor(CFTimeInterval seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }

void dump(const char* prefix, const std::uint8_t* bytes, std::size_t count) {
  std::fprintf(stderr, "%s%s\n", prefix, kx20::hexText(bytes, count).c_str());
}

}  // namespace

Reader::Reader(bool debug) : debug(debug) {
  try {
    connect();
  } catch (...) {
    // Scheduling is the last step, so a failed connection was never scheduled.
    closeDevice();
    throw;
  }
}

Reader::~Reader() {
  if (hidDevice && opened) {
    IOHIDDeviceUnscheduleFromRunLoop(hidDevice.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  }
  closeDevice();
  hidDevice.reset();
  hidManager.reset();
}

void Reader::connect() {
  hidManager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone));
  if (!hidManager) {
    std::fprintf(stderr, "IOHIDManagerCreate returned no manager\n");
    fail("hid_open_failed");
  }
  {
    const CFRef<CFMutableDictionaryRef> matching = readerMatching();
    IOHIDManagerSetDeviceMatching(hidManager.get(), matching.get());
  }

  {
    const auto devices = CFRef<CFSetRef>::adopt(IOHIDManagerCopyDevices(hidManager.get()));
    if (!devices) {
      fail("disconnected");
    }
    const CFIndex count = CFSetGetCount(devices.get());
    if (count == 0) {
      fail("disconnected");
    }
    if (count > 1) {
      fail("multiple_readers");
    }
    const void* device = nullptr;
    CFSetGetValues(devices.get(), &device);
    hidDevice = CFRef<IOHIDDeviceRef>::retain(static_cast<IOHIDDeviceRef>(const_cast<void*>(device)));
  }

  const IOReturn status = IOHIDDeviceOpen(hidDevice.get(), kIOHIDOptionsTypeNone);
  if (status != kIOReturnSuccess) {
    std::fprintf(stderr, "IOHIDDeviceOpen status=0x%x\n", static_cast<unsigned>(status));
    fail("hid_open_failed");
  }
  opened = true;

  int inputSize = 0;
  readIntProperty(hidDevice.get(), CFSTR(kIOHIDMaxInputReportSizeKey), inputSize);
  if (inputSize < 1 || inputSize > kMaxReportSize) {
    fail("invalid_hid_descriptor");
  }
  inputReport.assign(static_cast<std::size_t>(inputSize), 0);

  int outputSize = 0;
  readIntProperty(hidDevice.get(), CFSTR(kIOHIDMaxOutputReportSizeKey), outputSize);
  std::fprintf(stderr, "KX20 HID input=%d output=%d\n", inputSize, outputSize);

  IOHIDDeviceRegisterInputReportCallback(hidDevice.get(), inputReport.data(), static_cast<CFIndex>(inputReport.size()),
                                         &Reader::received, this);
  IOHIDDeviceScheduleWithRunLoop(hidDevice.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
}

void Reader::closeDevice() noexcept {
  if (hidDevice && opened) {
    IOHIDDeviceClose(hidDevice.get(), kIOHIDOptionsTypeNone);
    opened = false;
  }
}

void Reader::received(void* context, IOReturn result, void* /*sender*/, IOHIDReportType /*type*/, uint32_t /*reportID*/,
                      uint8_t* report, CFIndex reportLength) {
  if (result != kIOReturnSuccess || reportLength <= 0) {
    return;
  }
  Reader& reader = *static_cast<Reader*>(context);
  const auto length = static_cast<std::size_t>(reportLength);
  if (reader.debug) {
    dump("HID RX ", report, length);
  }
  kx20::feedReport(report, length, reader.incoming, reader.pendingCommand, reader.reply);
}

int Reader::outputReportSize() const {
  int size = 0;
  readIntProperty(hidDevice.get(), CFSTR(kIOHIDMaxOutputReportSizeKey), size);
  if (size < kMinOutputReportSize || size > kMaxReportSize) {
    fail("invalid_hid_descriptor");
  }
  return size;
}

void Reader::sendFrame(const kx20::ByteVector& frame, int reportSize) {
  const auto size = static_cast<std::size_t>(reportSize);
  const std::size_t chunk = std::min<std::size_t>(size - 1, kx20::kMaxOutputChunk);
  for (const kx20::ByteVector& report : kx20::splitIntoReports(frame, chunk, size)) {
    if (debug) {
      dump("HID TX ", report.data(), report.size());
    }
    if (IOHIDDeviceSetReport(hidDevice.get(), kIOHIDReportTypeOutput, 0, report.data(),
                             static_cast<CFIndex>(report.size())) != kIOReturnSuccess) {
      fail("hid_send_failed");
    }
  }
}

bool Reader::stopDue(StopPolicy loosestThatStops) const {
  return stopPolicy <= loosestThatStops && kx20::stopRequested();
}

void Reader::stopIfInterrupted() const {
  if (stopDue(StopPolicy::BetweenExchanges)) {
    throw kx20::Interrupted();
  }
}

// An answer that has come is taken even when a stop signal came meanwhile;
// the next check stops the run.
void Reader::awaitReply(std::uint8_t command, CFTimeInterval timeout) {
  const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + timeout;
  while (reply.empty() && CFAbsoluteTimeGetCurrent() < deadline) {
    runLoopFor(kWaitStepSeconds);
    if (reply.empty() && stopDue(StopPolicy::Anywhere)) {
      abandon(command);
    }
  }
}

// The command went out, so its answer may still come: it counts as unanswered.
void Reader::abandon(std::uint8_t command) {
  pendingCommand = -1;
  lateReplies.unanswered(command);
  throw kx20::Interrupted();
}

kx20::ByteVector Reader::query(std::uint8_t command, const kx20::ByteVector& payload, const char* errorCode,
                               Patience patience) {
  lastReplyMayBeLate_ = false;
  runLoopFor(kPreDrainSeconds);
  stopIfInterrupted();
  const kx20::ByteVector frame = kx20::buildFrame(command, payload);
  const int reportSize = outputReportSize();

  incoming.clear();
  reply.clear();
  pendingCommand = command;
  try {
    sendFrame(frame, reportSize);
  } catch (...) {
    // Part of the frame, or all of it, may have reached the reader.
    pendingCommand = -1;
    lateReplies.unanswered(command);
    throw;
  }
  awaitReply(command, replyTimeout(command, patience));
  pendingCommand = -1;

  if (reply.empty()) {
    lateReplies.unanswered(command);
    fail(errorCode);
  }
  lastReplyMayBeLate_ = lateReplies.answered(command);
  return reply;
}
