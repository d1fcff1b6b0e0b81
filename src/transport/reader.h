// The connection to one KX20 for the length of one run: opens the reader that
// was found and schedules it on this thread's run loop, reassembles its input
// reports, and exchanges one command at a time with it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/byte_vector.h"
#include "common/error_code.h"
#include "hid_api/apple_hid.h"
#include "hid_api/cf_ref.h"
#include "transport/late_replies.h"
#include "transport/reader_search.h"

class Reader {
 public:
  // Opens the reader that was found; raises hid_open_failed or invalid_hid_descriptor.
  Reader(kx20::FoundReader found, bool debug);
  // Finds the one attached reader and opens it.
  explicit Reader(bool debug);
  ~Reader();
  // The platform keeps this object's address and that of its input buffer.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&&) = delete;
  Reader& operator=(Reader&&) = delete;

  // How long an exchange waits for its answer. A reader answers its commands in
  // order, so an answer may queue behind the last command of a run that was
  // killed, which the reader may still be carrying out: that exchange waits for
  // the longest command's deadline before its own.
  enum class Patience { Own, BehindAnInterruptedRun };

  // Sends one command and returns the whole reply frame that answers it, or
  // raises errorCode when none comes in time. Raises kx20::Interrupted at a
  // stop signal as far as the open scope lets it: before the command goes out
  // (not in an Uninterruptible scope), or while its answer is awaited (only
  // with no scope open).
  kx20::ByteVector query(std::uint8_t command, const kx20::ByteVector& payload, kx20::ErrorCode errorCode,
                         Patience patience = Patience::Own);

  // Whether the reply the last query returned may be the late answer of an
  // earlier exchange of the same command rather than the answer to its own.
  bool lastReplyMayBeLate() const { return lastReplyMayBeLate_; }
  // Whether any exchange of the command has gone unanswered on this connection.
  bool everUnanswered(std::uint8_t command) const { return lateReplies.everUnanswered(command); }

  // Raises kx20::Interrupted when a stop signal has come, unless an
  // Uninterruptible scope is open: the check between exchanges and after pauses.
  void stopIfInterrupted() const;

  // How far a stop signal may cut into the exchanges, loosest first.
  enum class StopPolicy { Anywhere, BetweenExchanges, Never };
  // While one lives, the stop policy is at least P; scopes nest.
  template <StopPolicy P>
  class StopScope {
   public:
    explicit StopScope(Reader& reader) : reader_(reader), was_(reader.stopPolicy) {
      reader.stopPolicy = std::max(was_, P);
    }
    ~StopScope() { reader_.stopPolicy = was_; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

   private:
    Reader& reader_;
    StopPolicy was_;
  };
  // A command that went out is waited for to its answer or its deadline even
  // after a stop signal, so that its answer cannot come in for a later
  // command's: the stop is honoured before the next command and after pauses.
  using WholeExchanges = StopScope<StopPolicy::BetweenExchanges>;
  // Stop signals do not cut this reader's exchanges short at all: what must
  // run to its end (putting the reader's mode back) does.
  using Uninterruptible = StopScope<StopPolicy::Never>;

  static void received(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                       uint8_t* report, CFIndex reportLength);
  static void removed(void* context, IOReturn result, void* sender);

 private:
  void connect();
  [[noreturn]] void openFailed(IOReturn status) const;
  void closeDevice() noexcept;
  // Says once that the reader went away, when a send or a wait failed for it.
  void sayIfDisconnected(IOReturn status = kIOReturnSuccess);
  int outputReportSize() const;
  void sendFrame(const kx20::ByteVector& frame, int reportSize);
  void awaitReply(std::uint8_t command, CFTimeInterval timeout);
  [[noreturn]] void abandon(std::uint8_t command);
  // A stop signal has come and the policy lets it cut in at this point.
  bool stopDue(StopPolicy loosestThatStops) const;

  kx20::platform::CFRef<IOHIDManagerRef> hidManager;
  kx20::platform::CFRef<IOHIDDeviceRef> hidDevice;
  kx20::ByteVector inputReport;
  kx20::ByteVector incoming;
  kx20::ByteVector reply;
  int pendingCommand = -1;
  kx20::LateReplies lateReplies;
  bool lastReplyMayBeLate_ = false;
  bool debug;
  bool opened = false;
  bool gone = false;
  bool saidGone = false;
  StopPolicy stopPolicy = StopPolicy::Anywhere;
};
