#include "platform/hidraw/hidraw_connection.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace kx20::platform {
namespace {

// The kernel never queues a longer report; the HID layer cuts each one to the registered buffer.
constexpr std::size_t kReadBufferSize = 16384;
// hidraw expects this first byte in front of a report of a device without report IDs.
constexpr std::uint8_t kUnnumberedReportId = 0;

IOReturn ioReturnForWriteError(int error) {
  switch (error) {
    case ETIMEDOUT:
      return kIOReturnTimeout;
    case EINVAL:
      return kIOReturnBadArgument;
    default:
      return kIOReturnError;
  }
}

bool meansRemoved(int error) { return error == ENODEV; }

}  // namespace

IOReturn ioReturnForOpenError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return kIOReturnNotPermitted;
    case EBUSY:
      return kIOReturnExclusiveAccess;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return kIOReturnNoDevice;
    default:
      return kIOReturnError;
  }
}

HidrawConnection::HidrawConnection(HidrawNode node, std::shared_ptr<HidrawSyscalls> syscalls)
    : node(std::move(node)), syscalls(std::move(syscalls)) {}

// hidraw has no exclusive open, so a request to seize the device opens it shared like any other.
IOReturn HidrawConnection::open(IOOptionBits /*options*/) {
  if (isGone) {
    return kConnectionBroken;
  }
  if (descriptor) {
    return kIOReturnSuccess;
  }
  const auto opened = syscalls->open(node.devicePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (opened.failed()) {
    openError_ = std::strerror(opened.error);
    return ioReturnForOpenError(opened.error);
  }
  descriptor = std::make_shared<const OpenDescriptor>(syscalls, static_cast<int>(opened.value));
  readBuffer.resize(kReadBufferSize);
  return kIOReturnSuccess;
}

IOReturn HidrawConnection::close() {
  if (!descriptor) {
    return isGone ? kConnectionBroken : kIOReturnNotOpen;
  }
  // A write the kernel still holds keeps the descriptor until it returns.
  writer_.reset();
  descriptor.reset();
  readBuffer = {};
  return kIOReturnSuccess;
}

std::vector<std::uint8_t> HidrawConnection::outputWithReportId(const std::uint8_t* report, std::size_t length) const {
  // Numbered reports already begin with their ID byte, exactly as the HID layer is given them.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length + 1);
  if (!node.numberedReports) {
    bytes.push_back(kUnnumberedReportId);
  }
  bytes.insert(bytes.end(), report, report + length);
  return bytes;
}

std::optional<IOReturn> HidrawConnection::refusal(IOHIDReportType type, const std::uint8_t* report,
                                                  CFIndex length) const {
  if (isGone) {
    return kConnectionBroken;
  }
  if (!descriptor) {
    return kIOReturnNotOpen;
  }
  // Feature reports would need an ioctl; nothing here sends them.
  if (type != kIOHIDReportTypeOutput || length < 0 || (length > 0 && report == nullptr)) {
    return kIOReturnBadArgument;
  }
  if (node.numberedReports && length == 0) {
    return kIOReturnBadArgument;
  }
  return std::nullopt;
}

ReportWriter* HidrawConnection::writer() {
  if (!writer_) {
    try {
      writer_.emplace(descriptor);
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
  return &*writer_;
}

IOReturn HidrawConnection::statusOf(const WriteOutcome& outcome) {
  if (outcome.result.failed()) {
    if (meansRemoved(outcome.result.error)) {
      markGone();
      return kConnectionBroken;
    }
    return ioReturnForWriteError(outcome.result.error);
  }
  return static_cast<std::size_t>(outcome.result.value) == outcome.length ? kIOReturnSuccess : kIOReturnError;
}

// Written by the writer too, after the reports started before it.
IOReturn HidrawConnection::setReport(IOHIDReportType type, CFIndex /*reportID*/, const std::uint8_t* report,
                                     CFIndex length) {
  if (const auto refused = refusal(type, report, length)) {
    return *refused;
  }
  ReportWriter* const writing = writer();
  return writing == nullptr ? kIOReturnError
                            : statusOf(writing->write(outputWithReportId(report, static_cast<std::size_t>(length))));
}

IOReturn HidrawConnection::startReport(IOHIDReportType type, CFIndex /*reportID*/, const std::uint8_t* report,
                                       CFIndex length) {
  if (const auto refused = refusal(type, report, length)) {
    return *refused;
  }
  ReportWriter* const writing = writer();
  if (writing == nullptr) {
    return kIOReturnError;
  }
  writing->start(outputWithReportId(report, static_cast<std::size_t>(length)));
  return kIOReturnSuccess;
}

std::optional<IOReturn> HidrawConnection::takeAnswer() {
  const auto outcome = writer_ ? writer_->takeOutcome() : std::nullopt;
  return outcome ? std::optional<IOReturn>(statusOf(*outcome)) : std::nullopt;
}

int HidrawConnection::answerDescriptor() const { return writer_ ? writer_->outcomeDescriptor() : -1; }

int HidrawConnection::pollDescriptor() const { return descriptor && !isGone ? descriptor->fd : -1; }

std::optional<InputReport> HidrawConnection::readInput() {
  if (!descriptor || isGone) {
    return std::nullopt;
  }
  const auto got = syscalls->read(descriptor->fd, readBuffer.data(), readBuffer.size());
  if (got.failed()) {
    if (got.error == EAGAIN || got.error == EWOULDBLOCK) {
      return std::nullopt;
    }
    // EIO after removal once the queue is empty, ENODEV; anything else would repeat forever.
    markGone();
    return std::nullopt;
  }
  if (got.value == 0) {
    return std::nullopt;
  }
  // Numbered reports keep their ID byte first, as the HID layer delivers them.
  const auto end = readBuffer.begin() + got.value;
  return InputReport{kIOReturnSuccess, std::vector<std::uint8_t>(readBuffer.begin(), end)};
}

// The descriptor is kept until close(), the one place that releases it; nothing polls it any more.
void HidrawConnection::markGone() { isGone = true; }

}  // namespace kx20::platform
