// The reader's wire format: command frames ("SW"), reply frames ("CT"), their
// checksum, their carriage in HID reports behind a count byte, and the
// reassembly of the input stream into the reply awaited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/byte_vector.h"

namespace kx20 {

inline constexpr std::size_t kMinReplyFrame = 8;
inline constexpr std::size_t kMaxReplyFrame = 1024;

// The 8-bit sum of the bytes.
std::uint8_t byteSum(std::span<const std::uint8_t> bytes);
// The byte that makes the whole run sum to 0.
std::uint8_t checksumFor(std::span<const std::uint8_t> bytes);

ByteVector buildFrame(std::uint8_t command, const ByteVector& payload);

// One report of reportSize bytes carrying chunk: count byte, the bytes, zero fill.
// chunk.size() must be below reportSize and at most 255.
ByteVector carryInReport(std::span<const std::uint8_t> chunk, std::size_t reportSize);
// The frame in consecutive reports of reportSize bytes, chunkSize frame bytes each.
std::vector<ByteVector> splitIntoReports(std::span<const std::uint8_t> frame, std::size_t chunkSize,
                                         std::size_t reportSize);
// The frame bytes a report carries, or none when its count byte is impossible.
std::optional<std::span<const std::uint8_t>> carriedBytes(std::span<const std::uint8_t> report);

// Takes one input report into the reassembly; accepts the first valid frame
// that answers pendingCommand into reply and sets pendingCommand to -1.
void feedReport(const std::uint8_t* report, std::size_t length, ByteVector& incoming, int& pendingCommand,
                ByteVector& reply);

}  // namespace kx20
