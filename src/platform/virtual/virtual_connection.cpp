#include "platform/virtual_connection.h"

#include <algorithm>
#include <utility>

namespace kx20::platform {
namespace {

constexpr std::size_t kHeaderSize = 5;  // kind byte and a 32-bit number

void appendNumber(Record& record, std::uint32_t number) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    record.push_back(static_cast<std::uint8_t>(number >> shift));
  }
}

std::uint32_t numberAt(const Record& record, std::size_t offset) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    number = (number << 8) | record[offset + i];
  }
  return number;
}

bool isRecord(const Record& record, char kind) {
  return record.size() >= kHeaderSize && record.front() == static_cast<std::uint8_t>(kind);
}

InputReport inputReportOf(const Record& record) {
  return InputReport{static_cast<IOReturn>(numberAt(record, 1)),
                     std::vector<std::uint8_t>(record.begin() + kHeaderSize, record.end())};
}

}  // namespace

VirtualConnection::VirtualConnection(UniqueFd socket, Properties properties)
    : socket_(std::move(socket)), properties_(std::move(properties)) {}

VirtualConnection::~VirtualConnection() {
  if (open_) {
    sendClose();
  }
}

IOReturn VirtualConnection::open(IOOptionBits options) {
  if (gone_) {
    return kIOReturnNotAttached;
  }
  Record request{'O'};
  appendNumber(request, options);
  const IOReturn status = exchange(request);
  open_ = status == kIOReturnSuccess;
  return status;
}

IOReturn VirtualConnection::close() {
  const bool wasOpen = std::exchange(open_, false);
  queue_.clear();
  // A device that timed out may still be listening; it hears C all the same.
  if (wasOpen && !sendClose()) {
    markGone();
  }
  return gone_ ? kIOReturnNotAttached : kIOReturnSuccess;
}

IOReturn VirtualConnection::setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report,
                                      CFIndex length) {
  if (gone_) {
    return kIOReturnNotAttached;
  }
  constexpr CFIndex kMaxReportBytes = static_cast<CFIndex>(kMaxRecordSize) - 3;
  if (reportID < 0 || reportID > 0xFF || length < 0 || length > kMaxReportBytes || (report == nullptr && length > 0)) {
    return kIOReturnBadArgument;
  }
  Record request(3 + static_cast<std::size_t>(length));
  request[0] = 'W';
  request[1] = static_cast<std::uint8_t>(type);
  request[2] = static_cast<std::uint8_t>(reportID);
  std::copy(report, report + length, request.begin() + 3);
  return exchange(request);
}

int VirtualConnection::pollDescriptor() const { return gone_ ? -1 : socket_.get(); }

std::optional<InputReport> VirtualConnection::readInput() {
  inputWaiting_ = false;
  if (gone_ || !open_) {
    return std::nullopt;
  }
  if (!queue_.empty()) {
    InputReport next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }
  // Records that cannot be used are skipped, but only so many at a time: a device that sends
  // nothing else must not keep the run loop from its clock.
  for (std::size_t skipped = 0; skipped < kSkippedPerRead; ++skipped) {
    Received received = receiveRecord(socket_.get());
    if (std::holds_alternative<WouldBlock>(received)) {
      return std::nullopt;
    }
    if (std::holds_alternative<Closed>(received)) {
      markGone();
      return std::nullopt;
    }
    if (const Record* record = std::get_if<Record>(&received); record != nullptr && isRecord(*record, 'I')) {
      return inputReportOf(*record);
    }
  }
  inputWaiting_ = true;
  return std::nullopt;
}

void VirtualConnection::markGone() {
  gone_ = true;
  queue_.clear();
}

IOReturn VirtualConnection::exchange(const Record& request) {
  const auto deadline = Clock::now() + kAnswerTimeout;
  const SendResult sent = sendRecord(socket_.get(), request, deadline);
  if (sent != SendResult::Sent) {
    markGone();
    return sent == SendResult::TimedOut ? kIOReturnTimeout : kIOReturnNotAttached;
  }
  for (;;) {
    Received received = receiveRecord(socket_.get());
    if (const Record* record = std::get_if<Record>(&received)) {
      if (const auto status = takeRecord(*record)) {
        return *status;
      }
    } else if (std::holds_alternative<Closed>(received)) {
      markGone();
      return kIOReturnNotAttached;
    } else if (std::holds_alternative<WouldBlock>(received)) {
      waitReadable(socket_.get(), deadline);
    }
    // Looked at on every record too: a device that keeps sending without answering still runs out of time.
    if (Clock::now() >= deadline) {
      markGone();
      return kIOReturnTimeout;
    }
  }
}

std::optional<IOReturn> VirtualConnection::takeRecord(const Record& record) {
  if (isRecord(record, 'S')) {
    return static_cast<IOReturn>(numberAt(record, 1));
  }
  if (isRecord(record, 'I') && open_ && queue_.size() < kQueueLimit) {
    queue_.push_back(inputReportOf(record));
  }
  return std::nullopt;
}

bool VirtualConnection::sendClose() {
  return sendRecord(socket_.get(), Record{'C'}, Clock::now() + kAnswerTimeout) == SendResult::Sent;
}

}  // namespace kx20::platform
