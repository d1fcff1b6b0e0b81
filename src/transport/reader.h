// The connection to the one attached KX20 for the length of one run: finds,
// opens and schedules it on this thread's run loop, reassembles its input
// reports, and exchanges one command at a time with it.
#pragma once

#include <cstdint>

#include "platform/apple_hid.h"
#include "platform/cf_ref.h"
#include "protocol/byte_vector.h"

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
  // raises errorCode when none comes in time.
  kx20::ByteVector query(std::uint8_t command, const kx20::ByteVector& payload, const char* errorCode);

  static void received(void* context, IOReturn result, void* sender, IOHIDReportType type, uint32_t reportID,
                       uint8_t* report, CFIndex reportLength);

 private:
  void connect();
  void closeDevice() noexcept;
  int outputReportSize() const;
  void sendFrame(const kx20::ByteVector& frame, int reportSize);
  void awaitReply(std::uint8_t command);

  kx20::platform::CFRef<IOHIDManagerRef> hidManager;
  kx20::platform::CFRef<IOHIDDeviceRef> hidDevice;
  kx20::ByteVector inputReport;
  kx20::ByteVector incoming;
  kx20::ByteVector reply;
  int pendingCommand = -1;
  bool debug;
  bool opened = false;
};
