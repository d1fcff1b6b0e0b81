// What the HID Manager stand-in needs from a family of devices: list them with
// their properties, and for each one open, close, send a report, and hand over
// input reports through a descriptor the run loop can poll. Virtual devices
// (Unix sockets) and the kernel's hidraw nodes are the two families.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hid_api/iokit_hid.h"

namespace kx20::platform {

// What every call on a device's connection returns once the connection broke
// (the device went away), as a Mac's calls do: the connection keeps its memory
// mappings, so the status is that of a bad argument. The removal comes through
// the run loop.
inline constexpr IOReturn kConnectionBroken = kIOReturnBadArgument;

// A property is a number (a CF number) or text (a CF string); absent keys are not in the map.
using PropertyValue = std::variant<std::int32_t, std::string>;
using Properties = std::map<std::string, PropertyValue>;

struct InputReport {
  IOReturn status = kIOReturnSuccess;
  std::vector<std::uint8_t> bytes;
};

// One attached device. Destroying it closes whatever connection it holds.
class DeviceConnection {
 public:
  virtual ~DeviceConnection() = default;
  DeviceConnection() = default;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  virtual const Properties& properties() const = 0;
  virtual IOReturn open(IOOptionBits options) = 0;
  // The system's reason the last open failed, where the family knows one.
  virtual std::optional<std::string> openError() const { return std::nullopt; }
  // Called only for a device the HID layer holds open: one whose open
  // succeeded, or was refused in a way that leaves it open (another's seizure).
  virtual IOReturn close() = 0;
  virtual IOReturn setReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) = 0;
  // Sends a report without waiting for the device to take it. Its answer comes
  // later through takeAnswer, the answers in the order the reports were
  // started; any status but success: nothing was started, and no answer comes.
  virtual IOReturn startReport(IOHIDReportType type, CFIndex reportID, const std::uint8_t* report, CFIndex length) = 0;
  // The answer to the oldest started report still unanswered, once it has come.
  virtual std::optional<IOReturn> takeAnswer() = 0;
  // A descriptor that polls readable when an answer may have come, where that
  // is not pollDescriptor(); -1 otherwise.
  virtual int answerDescriptor() const { return -1; }
  // A descriptor that polls readable when input may be waiting; -1 once the device is gone.
  virtual int pollDescriptor() const = 0;
  // The next input report of an open device, without blocking; none when nothing is waiting,
  // or when the call gave up early, which inputWaiting() then tells.
  virtual std::optional<InputReport> readInput() = 0;
  // Whether the last readInput stopped with records still unread, so the device is not drained.
  virtual bool inputWaiting() const { return false; }
  // The run loop saw a hang-up or error on the descriptor and nothing more could be read.
  virtual void markGone() = 0;
  virtual bool gone() const = 0;
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  DeviceSource() = default;
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  // Every device attached now, matching or not.
  virtual std::vector<std::unique_ptr<DeviceConnection>> enumerate() = 0;
};

}  // namespace kx20::platform
