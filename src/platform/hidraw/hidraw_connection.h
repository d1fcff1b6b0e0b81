// One kernel hidraw node (/dev/hidrawN) as a device of the HID Manager stand-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/device_source.h"
#include "platform/hidraw/hidraw_syscalls.h"
#include "platform/hidraw/report_writer.h"

namespace kx20::platform {

// What enumeration learnt about a node, before anything is opened.
struct HidrawNode {
  std::string devicePath;  // the device node, e.g. /dev/hidraw0
  Properties properties;
  bool numberedReports = false;
};

// The status an open failure is reported with: what a user must fix, in IOReturn terms.
IOReturn ioReturnForOpenError(int error);

class HidrawConnection final : public DeviceConnection {
 public:
  HidrawConnection(HidrawNode node, std::shared_ptr<HidrawSyscalls> syscalls);

  const Properties& properties() const override { return node.properties; }
  IOReturn open(IOOptionBits options) override;
  std::optional<std::string> openError() const override { return openError_; }
  IOReturn close() override;
  IOReturn setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) override;
  // On the node's writer thread: the call returns while the kernel holds the write.
  IOReturn startReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) override;
  std::optional<IOReturn> takeAnswer() override;
  int answerDescriptor() const override;
  int pollDescriptor() const override;
  std::optional<InputReport> readInput() override;
  void markGone() override;
  bool gone() const override { return isGone; }

 private:
  std::vector<std::uint8_t> outputWithReportId(const std::uint8_t* report, std::size_t length) const;
  // Why the report cannot be sent at all; none when it can.
  std::optional<IOReturn> refusal(IOHIDReportType type, const std::uint8_t* report, CFIndex length) const;
  // The writer, started at the first report; none when no thread can be had.
  ReportWriter* writer();
  IOReturn statusOf(const WriteOutcome& outcome);

  HidrawNode node;
  std::shared_ptr<HidrawSyscalls> syscalls;
  std::shared_ptr<const OpenDescriptor> descriptor;
  std::optional<ReportWriter> writer_;
  std::vector<std::uint8_t> readBuffer;
  std::optional<std::string> openError_;
  bool isGone = false;
};

}  // namespace kx20::platform
