// One virtual device: the tool's side of its socket after the description,
// speaking the O/W/S/I/C records.
#pragma once

#include <deque>

#include "platform/device/device_source.h"
#include "platform/virtual/seqpacket.h"

namespace kx20::platform {

class VirtualConnection final : public DeviceConnection {
 public:
  VirtualConnection(UniqueFd socket, Properties properties);
  // Sends C first when the device is still open.
  ~VirtualConnection() override;

  const Properties& properties() const override { return properties_; }
  IOReturn open(IOOptionBits options) override;
  IOReturn close() override;
  IOReturn setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) override;
  IOReturn startReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) override;
  std::optional<IOReturn> takeAnswer() override;
  int pollDescriptor() const override;
  std::optional<InputReport> readInput() override;
  void markGone() override;
  bool gone() const override { return gone_; }
  bool inputWaiting() const override { return inputWaiting_; }

  // Input reports kept but not yet read; more are dropped until there is room.
  static constexpr std::size_t kQueueLimit = 1024;
  // Unusable records one readInput skips before it hands back to the run loop.
  static constexpr std::size_t kSkippedPerRead = 64;

 private:
  // Sends a request and waits for its S answer until the deadline, keeping
  // input reports that arrive meanwhile when open.
  IOReturn exchange(const Record& request, Deadline deadline);
  // Handles a record that is not the awaited answer; returns the status when it is an S
  // that answers no started report.
  std::optional<IOReturn> takeRecord(const Record& record);
  // The W record of a report, or none when the arguments cannot make one.
  std::optional<Record> setReportRecord(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report,
                                        CFIndex length) const;
  bool sendClose();

  UniqueFd socket_;
  const Properties properties_;
  std::deque<InputReport> queue_;
  // Reports started and not yet answered; the next S answers the oldest of them.
  std::size_t unanswered_ = 0;
  std::deque<IOReturn> answers_;
  bool open_ = false;
  bool gone_ = false;
  bool inputWaiting_ = false;
};

}  // namespace kx20::platform
