// The records of the virtual HID device contract, one codec for every side
// that speaks it: the stand-in (the tool's side), the simulator and the test
// devices (the device's side), and the tests' bare hosts. Every record is one
// SOCK_SEQPACKET message: a kind byte, then what that kind carries; numbers
// are unsigned 32-bit big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_vector.h"

namespace kx20::vhid {

enum class Kind : std::uint8_t {
  Description = 'D',  // device to tool: lines of Key=Value, the first record of a connection
  Open = 'O',         // tool to device: options
  SetReport = 'W',    // tool to device: report type, report ID, report bytes
  Status = 'S',       // device to tool: the answer to O or W
  Input = 'I',        // device to tool: status, then one input report
  Close = 'C',        // tool to device: nothing more
};

inline constexpr std::size_t kMaxRecord = 8192;
inline constexpr std::uint8_t kOutputReportType = 1;
// The most report bytes a W can carry.
inline constexpr std::size_t kMaxSetReportBytes = kMaxRecord - 3;

ByteVector descriptionRecord(std::string_view text);
ByteVector openRecord(std::uint32_t options);
ByteVector setReportRecord(std::uint8_t type, std::uint8_t reportId, std::span<const std::uint8_t> report);
ByteVector statusRecord(std::uint32_t status);
ByteVector inputRecord(std::uint32_t status, std::span<const std::uint8_t> report);
ByteVector closeRecord();

// A record as it came, viewing the bytes it was read from.
struct Record {
  Kind kind = Kind::Close;
  std::uint32_t number = 0;            // O: the options; S, I: the status
  std::uint8_t reportType = 0;         // W
  std::uint8_t reportId = 0;           // W
  std::span<const std::uint8_t> body;  // D: the text; W, I: the report bytes

  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

// None for an empty record, an unknown kind, or one too short for its kind
// (O, S and I carry a number, W a type and an ID): such records are ignored.
std::optional<Record> parseRecord(std::span<const std::uint8_t> bytes);

// The description of a KX20 with the given report sizes: the identifiers the
// tool matches, in the decimal numbers of the format, one Key=Value a line.
std::string kx20Description(int inputReportSize, int outputReportSize);

}  // namespace kx20::vhid
