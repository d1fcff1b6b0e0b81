// The connection to the one attached KX20 for the length of one run: finds,
// opens and schedules it on this thread's run loop, reassembles its input
// reports, and exchanges one command at a time with it.
#pragma once

#include <cstdint>

#include "common/byte_vector.h"
#include "hid_api/apple_hid.h"
#include "hid_api/cf_ref.h"
#include "transport/late_replies.h"

class Reader {
 public:
  explicit Reader(bool debug);
  ~Reader();
  // The platform keeps this object's address and that of its input buffer.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&&) = delete;
  Reader& operator=(Reader&&) = delete;

  // Sends one command and returns the whole reply frame that answers it, or
  // raises errorCode when none comes in time. Raises kx20::Interrupted at a
  // stop signal, before the command goes out or while its answer is awaited.
  kx20::ByteVector query(std::uint8_t command, const kx20::ByteVector& payload, const char* errorCode);

  // Whether the reply the last query returned may be the late answer of an
  // earlier exchange of the same command rather than the answer to its own.
  bool lastReplyMayBeLate() const { return lastReplyMayBeLate_; }
  // Whether any exchange of the command has gone unanswered on this connection.
  bool everUnanswered(std::uint8_t command) const { return lateReplies.everUnanswered(command); }

  // Raises kx20::Interrupted when a stop signal has come, unless an
  // Uninterruptible scope is open.
  void stopIfInterrupted() const;

  // While one lives, stop signals do not cut this reader's exchanges short:
  // what must run to its end (putting the reader's mode back) does.
  class Uninterruptible {
   public:
    explicit Uninterruptible(Reader& reader) : reader_(reader), was_(reader.interruptible) {
      reader.interruptible = false;
    }
    ~Uninterruptible() { reader_.interruptible = was_; }
    Uninterruptible(const Uninterruptible&) = delete;
    Uninterruptible& operator=(const Uninterruptible&) = delete;

   private:
    Reader& reader_;
    bool was_;
  };

  static void received(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                       uint8_t* report, CFIndex reportLength);

 private:
  void connect();
  void closeDevice() noexcept;
  int outputReportSize() const;
  void sendFrame(const kx20::ByteVector& frame, int reportSize);
  void awaitReply(std::uint8_t command);
  [[noreturn]] void abandon(std::uint8_t command);
  // A stop signal has come and no Uninterruptible scope is open.
  bool stopDue() const;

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
  bool interruptible = true;
};
