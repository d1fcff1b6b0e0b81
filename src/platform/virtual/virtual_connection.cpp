#include "platform/virtual/virtual_connection.h"

#include <optional>
#include <utility>

#include "common/virtual_device_waits.h"
#include "virtual_hid/records.h"

namespace kx20::platform {
namespace {

InputReport inputReportOf(const vhid::Record& record) {
  return InputReport{static_cast<IOReturn>(record.number),
                     std::vector<std::uint8_t>(record.body.begin(), record.body.end())};
}

bool isKind(const std::optional<vhid::Record>& record, vhid::Kind kind) { return record && record->kind == kind; }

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
    return kConnectionBroken;
  }
  const IOReturn status = exchange(vhid::openRecord(options), Clock::now() + kAnswerTimeout);
  open_ = status == kIOReturnSuccess;
  return status;
}

// The device hears C whenever the HID layer closes it, after a refused open
// that left it open too; one that timed out may still be listening.
IOReturn VirtualConnection::close() {
  open_ = false;
  queue_.clear();
  unanswered_ = 0;
  answers_.clear();
  if (!sendClose()) {
    markGone();
  }
  return gone_ ? kConnectionBroken : kIOReturnSuccess;
}

std::optional<Record> VirtualConnection::setReportRecord(IOHIDReportType type, CFIndex reportID,
                                                         const std::uint8_t* report, CFIndex length) const {
  constexpr auto kMaxReportBytes = static_cast<CFIndex>(vhid::kMaxSetReportBytes);
  if (reportID < 0 || reportID > 0xFF || length < 0 || length > kMaxReportBytes || (report == nullptr && length > 0)) {
    return std::nullopt;
  }
  return vhid::setReportRecord(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(reportID),
                               {report, static_cast<std::size_t>(length)});
}

IOReturn VirtualConnection::setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report,
                                      CFIndex length) {
  if (gone_) {
    return kConnectionBroken;
  }
  const auto record = setReportRecord(type, reportID, report, length);
  // As a Mac's synchronous call, it waits for the answer with no deadline.
  return record ? exchange(*record, std::nullopt) : kIOReturnBadArgument;
}

// The W goes out only if the socket takes it now: a device that reads nothing
// more takes no report, which is said at once rather than waited for.
IOReturn VirtualConnection::startReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report,
                                        CFIndex length) {
  if (gone_) {
    return kConnectionBroken;
  }
  const auto record = setReportRecord(type, reportID, report, length);
  if (!record) {
    return kIOReturnBadArgument;
  }
  switch (sendRecord(socket_.get(), *record, Clock::now())) {
    case SendResult::Sent:
      ++unanswered_;
      return kIOReturnSuccess;
    case SendResult::TimedOut:
      return kIOReturnTimeout;
    case SendResult::Broken:
      break;
  }
  markGone();
  return kConnectionBroken;
}

std::optional<IOReturn> VirtualConnection::takeAnswer() {
  if (answers_.empty()) {
    return std::nullopt;
  }
  const IOReturn answer = answers_.front();
  answers_.pop_front();
  return answer;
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
    if (const Record* record = std::get_if<Record>(&received)) {
      if (const auto parsed = vhid::parseRecord(*record); isKind(parsed, vhid::Kind::Input)) {
        return inputReportOf(*parsed);
      }
      takeRecord(*record);
    }
  }
  inputWaiting_ = true;
  return std::nullopt;
}

void VirtualConnection::markGone() {
  gone_ = true;
  queue_.clear();
}

IOReturn VirtualConnection::exchange(const Record& request, Deadline deadline) {
  const SendResult sent = sendRecord(socket_.get(), request, deadline);
  if (sent != SendResult::Sent) {
    markGone();
    return sent == SendResult::TimedOut ? kIOReturnTimeout : kConnectionBroken;
  }
  const auto due = [&deadline] { return deadline && Clock::now() >= *deadline; };
  // Past the deadline, what is already waiting is still read, so that a process
  // held up past it (suspended, or starved of the CPU) takes an S that came in
  // time; a device that keeps sending without answering still runs out of time.
  std::size_t recordsPastTheDeadline = 0;
  for (;;) {
    Received received = receiveRecord(socket_.get());
    if (const Record* record = std::get_if<Record>(&received)) {
      if (const auto status = takeRecord(*record)) {
        return *status;
      }
    } else if (std::holds_alternative<Closed>(received)) {
      markGone();
      return kConnectionBroken;
    } else if (std::holds_alternative<WouldBlock>(received)) {
      if (due()) {
        break;
      }
      waitReadable(socket_.get(), deadline);
      continue;
    }
    // A record that is not the answer, or one too long to be a record at all.
    if (due() && ++recordsPastTheDeadline > kQueueLimit) {
      break;
    }
  }
  markGone();
  return kIOReturnTimeout;
}

std::optional<IOReturn> VirtualConnection::takeRecord(const Record& record) {
  const auto parsed = vhid::parseRecord(record);
  if (isKind(parsed, vhid::Kind::Status) && unanswered_ > 0) {
    --unanswered_;
    answers_.push_back(static_cast<IOReturn>(parsed->number));
    return std::nullopt;
  }
  if (isKind(parsed, vhid::Kind::Status)) {
    return static_cast<IOReturn>(parsed->number);
  }
  if (isKind(parsed, vhid::Kind::Input) && open_ && queue_.size() < kQueueLimit) {
    queue_.push_back(inputReportOf(*parsed));
  }
  return std::nullopt;
}

bool VirtualConnection::sendClose() {
  return sendRecord(socket_.get(), vhid::closeRecord(), Clock::now() + kAnswerTimeout) == SendResult::Sent;
}

}  // namespace kx20::platform
