#include "transport/reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/command_codes.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/hex_text.h"
#include "common/printable.h"
#include "hid_api/stand_in_keys.h"
#include "transport/access_hint.h"
#include "transport/device_facts.h"
#include "transport/exchange_timing.h"
#include "transport/frame_codec.h"
#include "transport/interruption.h"
#include "transport/refusal.h"

namespace {

using kx20::platform::CFRef;

constexpr int kMaxReportSize = 4096;
constexpr int kMinOutputReportSize = 8;

using kx20::kPreDrainSeconds;
using kx20::kReplyTimeoutSeconds;
using kx20::kWaitStepSeconds;
using kx20::kWriteReplyTimeoutSeconds;

CFTimeInterval ownTimeout(std::uint8_t command) {
  return command == kx20::code(kx20::Command::WriteEpc) ? kWriteReplyTimeoutSeconds : kReplyTimeoutSeconds;
}

CFTimeInterval replyTimeout(std::uint8_t command, kx20::Patience patience) {
  const CFTimeInterval queuedBehind = patience == kx20::Patience::BehindAnInterruptedRun
                                          ? std::max(kWriteReplyTimeoutSeconds, kReplyTimeoutSeconds)
                                          : 0;
  return queuedBehind + ownTimeout(command);
}

void runLoopFor(CFTimeInterval seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }

void dump(const char* prefix, const std::uint8_t* bytes, std::size_t count) {
  kx20::diagnose("%s%s", prefix, kx20::hexText(bytes, count).c_str());
}

}  // namespace

Reader::Reader(kx20::FoundReader found, bool debug, const kx20::RefusalContext& refusals)
    : hidManager(std::move(found.manager_)), hidDevice(std::move(found.device_)), debug(debug), refusals(refusals) {
  try {
    connect();
  } catch (...) {
    // Scheduling is the last step, so a failed connection was never scheduled.
    closeDevice();
    throw;
  }
}

Reader::Reader(bool debug) : Reader(kx20::findReader({}), debug) {}

Reader::~Reader() {
  if (hidDevice && opened) {
    IOHIDDeviceUnscheduleFromRunLoop(hidDevice.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  }
  closeDevice();
  hidDevice.reset();
  hidManager.reset();
}

void Reader::connect() {
  const IOReturn status = IOHIDDeviceOpen(hidDevice.get(), kIOHIDOptionsTypeNone);
  // Closed on every path from here, a refused open's too: macOS leaves a
  // device open whose open it refused because another program seized it.
  opened = true;
  if (status != kIOReturnSuccess) {
    openFailed(status);
  }

  const int inputSize = kx20::numberProperty(hidDevice.get(), CFSTR(kIOHIDMaxInputReportSizeKey)).value_or(0);
  if (inputSize < 1 || inputSize > kMaxReportSize) {
    kx20::fail(kx20::ErrorCode::InvalidHidDescriptor);
  }
  inputReport.assign(static_cast<std::size_t>(inputSize), 0);

  const int outputSize = kx20::numberProperty(hidDevice.get(), CFSTR(kIOHIDMaxOutputReportSizeKey)).value_or(0);
  kx20::diagnose("KX20 HID input=%d output=%d", inputSize, outputSize);

  IOHIDDeviceRegisterInputReportCallback(hidDevice.get(), inputReport.data(), static_cast<CFIndex>(inputReport.size()),
                                         &Reader::received, this);
  IOHIDDeviceRegisterRemovalCallback(hidDevice.get(), &Reader::removed, this);
  IOHIDDeviceScheduleWithRunLoop(hidDevice.get(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
}

// Where the platform knows the node and the system's reason, they are said
// too, and so is what the status itself tells.
void Reader::openFailed(IOReturn status) {
  kx20::diagnose("IOHIDDeviceOpen status=0x%x", static_cast<unsigned>(status));
  const auto path = kx20::stringProperty(hidDevice.get(), CFSTR(kx20DevicePathKey));
  const auto reason = kx20::stringProperty(hidDevice.get(), CFSTR(kx20OpenErrorKey));
  if (path && reason) {
    kx20::diagnose("kx20: cannot open %s: %s", kx20::printable(*path).c_str(), kx20::withAccessHint(*reason).c_str());
  }
  sayWhy(status, kx20::HidCall::Open);
  kx20::fail(kx20::ErrorCode::HidOpenFailed);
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

void Reader::removed(void* context, IOReturn /*result*/, void* /*sender*/) {
  static_cast<Reader*>(context)->gone = true;
}

void Reader::sayOnce(const std::string& reason) {
  if (std::find(said.begin(), said.end(), reason) == said.end()) {
    said.push_back(reason);
    kx20::diagnose("kx20: %s", reason.c_str());
  }
}

void Reader::sayWhy(IOReturn status, kx20::HidCall call) {
  if (gone) {
    sayOnce(kx20::readerGone());
  } else if (const auto reason = kx20::refusalReason(status, call, refusals)) {
    sayOnce(*reason);
  } else if (call == kx20::HidCall::SetReport) {
    sayOnce(kx20::sendRefused(status));
  }
}

int Reader::outputReportSize() const {
  const int size = kx20::numberProperty(hidDevice.get(), CFSTR(kIOHIDMaxOutputReportSizeKey)).value_or(0);
  if (size < kMinOutputReportSize || size > kMaxReportSize) {
    kx20::fail(kx20::ErrorCode::InvalidHidDescriptor);
  }
  return size;
}

void Reader::sent(void* context, IOReturn result, void* /*sender*/, IOHIDReportType /*type*/, uint32_t /*reportID*/,
                  uint8_t* /*report*/, CFIndex /*reportLength*/) {
  Reader& reader = *static_cast<Reader*>(context);
  ++reader.reportsAnswered;
  reader.lastAnswer = result;
}

// The reports stay here until every report sent has been answered, so that
// none is freed while the system may still read it.
void Reader::sendFrame(const kx20::ByteVector& frame, int reportSize, CFAbsoluteTime deadline, CFTimeInterval timeout) {
  if (reportsAnswered == reportsSent) {
    inFlight.clear();
  }
  const auto size = static_cast<std::size_t>(reportSize);
  const std::size_t chunk = std::min<std::size_t>(size - 1, kx20::kMaxOutputChunk);
  for (kx20::ByteVector& report : kx20::splitIntoReports(frame, chunk, size)) {
    if (debug) {
      dump("HID TX ", report.data(), report.size());
    }
    const std::optional<IOReturn> status = sendReport(inFlight.emplace_back(std::move(report)), deadline);
    if (status != kIOReturnSuccess) {
      sendFailed(status, timeout);
    }
  }
}

// None: the reader did not take the report by the deadline.
std::optional<IOReturn> Reader::sendReport(const kx20::ByteVector& report, CFAbsoluteTime deadline) {
  const CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
  if (left <= 0) {
    return std::nullopt;
  }
  const IOReturn status =
      IOHIDDeviceSetReportWithCallback(hidDevice.get(), kIOHIDReportTypeOutput, 0, report.data(),
                                       static_cast<CFIndex>(report.size()), left, &Reader::sent, this);
  if (status != kIOReturnSuccess) {
    return status;
  }
  ++reportsSent;
  return awaitSent(deadline);
}

// The send's own wait: it ends at the callback, so its runs of the run loop
// return after a handled source; a stop signal cuts in as in the reply's wait.
// A run held up past the deadline takes one last look for the callback.
std::optional<IOReturn> Reader::awaitSent(CFAbsoluteTime deadline) {
  while (reportsAnswered < reportsSent && !gone) {
    const CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
    if (left <= 0) {
      runLoopFor(0);
      break;
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, std::min(left, kWaitStepSeconds), true);
    if (reportsAnswered < reportsSent && stopDue(kx20::StopPolicy::Anywhere)) {
      throw kx20::Interrupted();
    }
  }
  if (reportsAnswered < reportsSent) {
    return std::nullopt;
  }
  return lastAnswer;
}

// A removal reaches its callback only through the run loop, and a send that
// failed first finds none delivered yet: runs of no time let what is pending
// arrive, one source each, until none is left, the removal came, or one wait
// step has passed.
void Reader::takeInWhatIsPending() {
  const CFAbsoluteTime until = CFAbsoluteTimeGetCurrent() + kWaitStepSeconds;
  while (!gone && CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource &&
         CFAbsoluteTimeGetCurrent() < until) {
  }
}

// Whether the reader went away is told by its removal, whatever the status.
void Reader::sendFailed(std::optional<IOReturn> status, CFTimeInterval timeout) {
  takeInWhatIsPending();
  if (!gone && (!status || *status == kIOReturnTimeout)) {
    sayOnce(kx20::tookNoReport(timeout));
  } else {
    sayWhy(status.value_or(kIOReturnSuccess), kx20::HidCall::SetReport);
  }
  kx20::fail(kx20::ErrorCode::HidSendFailed);
}

bool Reader::stopDue(kx20::StopPolicy loosestThatStops) const {
  return allowsStop(loosestThatStops) && kx20::stopRequested();
}

void Reader::stopIfInterrupted() const {
  if (stopDue(kx20::StopPolicy::BetweenExchanges)) {
    throw kx20::Interrupted();
  }
}

// The answer is awaited in steps, the first one always, and counted from when
// sending began: the send's own wait runs the run loop as a step does, so an
// answer that came while the reports went out is taken at the end of that
// step, as if it had come during it, and the reader's time to take the
// reports adds nothing to an exchange quicker than a step. An answer that has
// come is taken even when a stop signal came meanwhile; the next check stops
// the run. A run held up past its deadline (suspended, or starved of the CPU)
// takes one last look for an answer that came while it stood still, so that
// only an answer that never came counts as none.
void Reader::awaitReply(std::uint8_t command, CFAbsoluteTime sendingStarted, CFAbsoluteTime deadline) {
  CFTimeInterval step = std::max(0.0, sendingStarted + kWaitStepSeconds - CFAbsoluteTimeGetCurrent());
  do {
    runLoopFor(std::exchange(step, kWaitStepSeconds));
    if (reply.empty() && stopDue(kx20::StopPolicy::Anywhere)) {
      abandon(command);
    }
  } while (reply.empty() && CFAbsoluteTimeGetCurrent() < deadline);
  if (reply.empty()) {
    runLoopFor(0);
  }
}

// The command went out, so its answer may still come: it counts as unanswered.
void Reader::abandon(std::uint8_t command) {
  pendingCommand = -1;
  lateReplies.unanswered(command);
  throw kx20::Interrupted();
}

void Reader::startPreDrain() { preDrainStarted = CFAbsoluteTimeGetCurrent(); }

kx20::ByteVector Reader::query(std::uint8_t command, const kx20::ByteVector& payload, kx20::ErrorCode errorCode,
                               kx20::Patience patience) {
  lastReplyMayBeLate_ = false;
  // A run of no time still takes in what came while the caller worked.
  const CFAbsoluteTime drainStarted = std::exchange(preDrainStarted, std::nullopt).value_or(CFAbsoluteTimeGetCurrent());
  runLoopFor(std::max(0.0, drainStarted + kPreDrainSeconds - CFAbsoluteTimeGetCurrent()));
  stopIfInterrupted();
  const kx20::ByteVector frame = kx20::buildFrame(command, payload);
  const int reportSize = outputReportSize();

  incoming.clear();
  reply.clear();
  pendingCommand = command;
  // One deadline for the exchange, from its first report on: sending and the
  // reply's wait share it, so that neither can make the exchange outlast it.
  const CFTimeInterval timeout = replyTimeout(command, patience);
  const CFAbsoluteTime sendingStarted = CFAbsoluteTimeGetCurrent();
  const CFAbsoluteTime deadline = sendingStarted + timeout;
  try {
    sendFrame(frame, reportSize, deadline, timeout);
  } catch (...) {
    // Part of the frame, or all of it, may have reached the reader.
    pendingCommand = -1;
    lateReplies.unanswered(command);
    throw;
  }
  awaitReply(command, sendingStarted, deadline);
  pendingCommand = -1;

  if (reply.empty()) {
    lateReplies.unanswered(command);
    if (gone) {
      sayOnce(kx20::readerGone());
    }
    kx20::fail(errorCode);
  }
  lastReplyMayBeLate_ = lateReplies.answered(command);
  return reply;
}
