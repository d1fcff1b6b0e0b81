// The connection to one KX20 for the length of one run: opens the reader that
// was found and schedules it on this thread's run loop, reassembles its input
// reports, and exchanges one command at a time with it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "hid_api/apple_hid.h"
#include "hid_api/cf_ref.h"
#include "transport/exchange_timing.h"
#include "transport/late_replies.h"
#include "transport/reader_search.h"
#include "transport/refusal.h"
#include "transport/stop_policy.h"

class Reader : public kx20::StopPolicySetting {
 public:
  // Opens the reader that was found; raises hid_open_failed or invalid_hid_descriptor.
  // What the system's refusals mean for this account is told by refusals.
  Reader(kx20::FoundReader found, bool debug, const kx20::RefusalContext& refusals = {});
  // Finds the one attached reader and opens it.
  explicit Reader(bool debug);
  ~Reader();
  // The platform keeps this object's address and that of its input buffer.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&&) = delete;
  Reader& operator=(Reader&&) = delete;

  // Sends one command and returns the whole reply frame that answers it, or
  // raises errorCode when none comes in time. Raises kx20::Interrupted at a
  // stop signal as far as the stop policy lets it: before the command goes out
  // (unless Never), or while its answer is awaited (only Anywhere).
  kx20::ByteVector query(std::uint8_t command, const kx20::ByteVector& payload, kx20::ErrorCode errorCode,
                         kx20::Patience patience = kx20::Patience::Own);

  // Lets the next exchange's pre-drain begin now, so that what the caller does
  // until that exchange (writing a note to disk) takes up part of it rather
  // than adding to it: input that comes meanwhile waits for the run loop and
  // is drained all the same.
  void startPreDrain();

  // Whether the reply the last query returned may be the late answer of an
  // earlier exchange of the same command rather than the answer to its own.
  bool lastReplyMayBeLate() const { return lastReplyMayBeLate_; }
  // Whether any exchange of the command has gone unanswered on this connection.
  bool everUnanswered(std::uint8_t command) const { return lateReplies.everUnanswered(command); }

  // Raises kx20::Interrupted when a stop signal has come, unless the policy is
  // Never: the check between exchanges and after pauses.
  void stopIfInterrupted() const;

  static void received(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                       uint8_t* report, CFIndex reportLength);
  static void removed(void* context, IOReturn result, void* sender);
  // The answer to a report sent: whether the reader took it.
  static void sent(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                   uint8_t* report, CFIndex reportLength);

 private:
  void connect();
  [[noreturn]] void openFailed(IOReturn status);
  void closeDevice() noexcept;
  // Says why a call failed, where its status or the reader's removal tells:
  // each reason once in a run.
  void sayWhy(IOReturn status, kx20::HidCall call);
  void sayOnce(const std::string& reason);
  int outputReportSize() const;
  // Each report within the exchange's deadline, or hid_send_failed.
  void sendFrame(const kx20::ByteVector& frame, int reportSize, CFAbsoluteTime deadline, CFTimeInterval timeout);
  std::optional<IOReturn> sendReport(const kx20::ByteVector& report, CFAbsoluteTime deadline);
  std::optional<IOReturn> awaitSent(CFAbsoluteTime deadline);
  void takeInWhatIsPending();
  [[noreturn]] void sendFailed(std::optional<IOReturn> status, CFTimeInterval timeout);
  void awaitReply(std::uint8_t command, CFAbsoluteTime sendingStarted, CFAbsoluteTime deadline);
  [[noreturn]] void abandon(std::uint8_t command);
  // A stop signal has come and the policy lets it cut in at this point.
  bool stopDue(kx20::StopPolicy loosestThatStops) const;

  kx20::platform::CFRef<IOHIDManagerRef> hidManager;
  kx20::platform::CFRef<IOHIDDeviceRef> hidDevice;
  kx20::ByteVector inputReport;
  kx20::ByteVector incoming;
  kx20::ByteVector reply;
  int pendingCommand = -1;
  std::deque<kx20::ByteVector> inFlight;
  unsigned long reportsSent = 0;
  unsigned long reportsAnswered = 0;
  IOReturn lastAnswer = kIOReturnSuccess;
  kx20::LateReplies lateReplies;
  bool lastReplyMayBeLate_ = false;
  std::optional<CFAbsoluteTime> preDrainStarted;
  bool debug;
  const kx20::RefusalContext refusals;
  bool opened = false;
  bool gone = false;
  std::vector<std::string> said;
};
