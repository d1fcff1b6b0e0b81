// One kernel hidraw node (/dev/hidrawN) as a device of the HID Manager stand-in.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/device_source.h"
#include "platform/hidraw/hidraw_syscalls.h"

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
  IOReturn startReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) override;
  std::optional<IOReturn> takeAnswer() override;
  int pollDescriptor() const override;
  std::optional<InputReport> readInput() override;
  void markGone() override;
  bool gone() const override { return isGone; }

 private:
  // Owns an open descriptor of the node; closed through the same system-call seam.
  class OpenDescriptor {
   public:
    OpenDescriptor(HidrawSyscalls& syscalls, int fd) : syscalls(syscalls), fd(fd) {}
    ~OpenDescriptor() { syscalls.close(fd); }
    OpenDescriptor(const OpenDescriptor&) = delete;
    OpenDescriptor& operator=(const OpenDescriptor&) = delete;

    HidrawSyscalls& syscalls;
    const int fd;
  };

  std::vector<std::uint8_t> outputWithReportId(const std::uint8_t* report, std::size_t length) const;
  // Why the report cannot be sent at all; none when it can.
  std::optional<IOReturn> refusal(IOHIDReportType type, const std::uint8_t* report, CFIndex length) const;
  IOReturn write(const std::uint8_t* report, CFIndex length);

  HidrawNode node;
  std::shared_ptr<HidrawSyscalls> syscalls;
  std::optional<OpenDescriptor> descriptor;
  std::vector<std::uint8_t> readBuffer;
  std::optional<std::string> openError_;
  std::deque<IOReturn> answers_;
  bool isGone = false;
};

}  // namespace kx20::platform
