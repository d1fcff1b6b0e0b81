// The reader's wire format, both sides of it: command frames ("SW"), reply
// frames ("CT"), their checksum, their carriage in HID reports behind a count
// byte, the reassembly of the host's input stream into the reply awaited, and
// what a device needs: command frames read out of its output reports and reply
// frames built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_vector.h"

namespace kx20 {

// A reply frame is 8 to 1024 bytes long: "CT", a length field that counts the
// bytes after it, address, command code, status, data, checksum.
inline constexpr std::size_t kMinReplyFrame = 8;
inline constexpr std::size_t kMaxReplyFrame = 1024;
inline constexpr std::size_t kFrameHeader = 4;  // the start bytes and the length field
inline constexpr std::size_t kReplyCommandOffset = 5;
inline constexpr std::size_t kReplyStatusOffset = 6;
inline constexpr std::size_t kReplyDataOffset = 7;
// A command frame: "SW", length field, 0xFF, command code, payload, checksum.
inline constexpr std::size_t kCommandCodeOffset = 5;
// Frame bytes one output report carries at most.
inline constexpr std::size_t kMaxOutputChunk = 31;

// The 8-bit sum of the bytes.
std::uint8_t byteSum(std::span<const std::uint8_t> bytes);
// The byte that makes the whole run sum to 0.
std::uint8_t checksumFor(std::span<const std::uint8_t> bytes);

ByteVector buildFrame(std::uint8_t command, const ByteVector& payload);

// The whole size of the reply frame that header (4 bytes or more) starts, or
// none when it starts none.
std::optional<std::size_t> replyFrameSize(std::span<const std::uint8_t> header);
// Whether the bytes are exactly one reply frame whose bytes sum to 0.
bool isWholeReplyFrame(std::span<const std::uint8_t> frame);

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

// ---- the device's side ----

struct CommandFrame {
  std::uint8_t code = 0;
  ByteVector payload;
  ByteVector bytes;  // the whole frame, header to checksum
};

// Reassembles command frames from one host's stream of frame bytes. Bytes that
// start no valid frame (wrong header, impossible length, bad checksum) are
// skipped one at a time, so a frame after stray bytes is still found.
class CommandFrameReader {
 public:
  // Takes the frame bytes of one output report; returns the frames they completed, in order.
  std::vector<CommandFrame> take(std::span<const std::uint8_t> carried);

 private:
  ByteVector pending_;
};

// A reply frame from reader address 0: "CT", length, address, code, status, data, checksum.
ByteVector buildReplyFrame(std::uint8_t code, std::uint8_t status, std::span<const std::uint8_t> data = {});

}  // namespace kx20
