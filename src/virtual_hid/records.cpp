/*
 * Turns the messages of the virtual device into bytes and back. Each builder returns a new vector,
 * and those that carry a number share one writer, whose byte order parseRecord undoes. parseRecord
 * checks the kind and the length before it reads a field, and it copies no payload: the body it
 * returns points into the caller's bytes, which must outlive the Record.
 */
#include "virtual_hid/records.h"

#include "common/reader_ids.h"

namespace kx20::vhid {
namespace {

constexpr std::size_t kNumberedRecord = 5;   // kind byte and a number
constexpr std::size_t kSetReportHeader = 3;  // kind byte, type, ID

// Takes the number's bytes from the top down with shifts of 24, 16, 8 and 0, so the host's byte
// order plays no part: 0x01020304 follows the kind as 1, 2, 3, 4.
ByteVector numbered(Kind kind, std::uint32_t number) {
  ByteVector record{static_cast<std::uint8_t>(kind)};
  for (int shift = 24; shift >= 0; shift -= 8) {
    record.push_back(static_cast<std::uint8_t>(number >> shift));
  }
  return record;
}

// Needs at least kNumberedRecord bytes, which parseRecord checks first; the loop starts at 1 to
// pass over the kind byte.
std::uint32_t numberAt(std::span<const std::uint8_t> bytes) {
  std::uint32_t number = 0;
  for (std::size_t i = 1; i < kNumberedRecord; ++i) {
    number = (number << 8) | bytes[i];
  }
  return number;
}

bool isKind(std::uint8_t byte) {
  switch (static_cast<Kind>(byte)) {
    case Kind::Description:
    case Kind::Open:
    case Kind::SetReport:
    case Kind::Status:
    case Kind::Input:
    case Kind::Close:
      return true;
  }
  // Reached by a byte that equals no enumerator; the cast above is still defined for it, since
  // Kind has a fixed underlying type.
  return false;
}

}  // namespace

ByteVector descriptionRecord(std::string_view text) {
  ByteVector record;
  record.reserve(1 + text.size());
  record.push_back(static_cast<std::uint8_t>(Kind::Description));
  record.insert(record.end(), text.begin(), text.end());
  return record;
}

ByteVector openRecord(std::uint32_t options) { return numbered(Kind::Open, options); }

ByteVector setReportRecord(std::uint8_t type, std::uint8_t reportId, std::span<const std::uint8_t> report) {
  ByteVector record{static_cast<std::uint8_t>(Kind::SetReport), type, reportId};
  record.insert(record.end(), report.begin(), report.end());
  return record;
}

ByteVector statusRecord(std::uint32_t status) { return numbered(Kind::Status, status); }

ByteVector inputRecord(std::uint32_t status, std::span<const std::uint8_t> report) {
  ByteVector record = numbered(Kind::Input, status);
  record.insert(record.end(), report.begin(), report.end());
  return record;
}

ByteVector closeRecord() { return {static_cast<std::uint8_t>(Kind::Close)}; }

std::optional<Record> parseRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !isKind(bytes[0])) {
    return std::nullopt;
  }
  Record record;
  record.kind = static_cast<Kind>(bytes[0]);
  switch (record.kind) {
    case Kind::Open:
    case Kind::Status:
    case Kind::Input:
      // Exactly five bytes pass with an empty body, so an input record may carry a status and no
      // report.
      if (bytes.size() < kNumberedRecord) {
        return std::nullopt;
      }
      record.number = numberAt(bytes);
      record.body = bytes.subspan(kNumberedRecord);
      break;
    case Kind::SetReport:
      if (bytes.size() < kSetReportHeader) {
        return std::nullopt;
      }
      record.reportType = bytes[1];
      record.reportId = bytes[2];
      record.body = bytes.subspan(kSetReportHeader);
      break;
    case Kind::Description:
    case Kind::Close:
      record.body = bytes.subspan(1);
      break;
  }
  return record;
}

std::string kx20Description(int inputReportSize, int outputReportSize) {
  return "VendorID=" + std::to_string(kVendorId) + "\nProductID=" + std::to_string(kProductId) +
         "\nPrimaryUsagePage=" + std::to_string(kPrimaryUsagePage) +
         "\nMaxInputReportSize=" + std::to_string(inputReportSize) +
         "\nMaxOutputReportSize=" + std::to_string(outputReportSize) + "\n";
}

}  // namespace kx20::vhid
