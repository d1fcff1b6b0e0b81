/*
 * Cuts a host's byte stream into command frames and builds the reply frames sent back.
 * CommandFrameReader::take appends new bytes to those kept from earlier calls, tests a header at
 * each position, and accepts a frame once it is complete and its bytes sum to 0. An unfinished
 * tail stays in pending_ for the next call, so one reader must see one stream in order.
 */
#include "command_frame.h"

#include <optional>

#include "transport/frame_codec.h"

namespace kx20::sim {
namespace {

constexpr std::uint8_t kCommandStart0 = 0x53;  // 'S'
constexpr std::uint8_t kCommandStart1 = 0x57;  // 'W'
constexpr std::uint8_t kReplyStart0 = 0x43;    // 'C'
constexpr std::uint8_t kReplyStart1 = 0x54;    // 'T'
constexpr std::size_t kHeader = 4;             // start bytes and length field
constexpr unsigned kMinCommandLength = 3;      // address, code, checksum
constexpr unsigned kMaxCommandLength = 1020;   // bounds what a bad start can hold back
constexpr std::uint8_t kReaderAddress = 0x00;

// The whole size of the frame that starts here, or none when no frame starts here.
std::optional<std::size_t> commandFrameSize(std::span<const std::uint8_t> header) {
  if (header[0] != kCommandStart0 || header[1] != kCommandStart1) {
    return std::nullopt;
  }
  const unsigned length = header[2] * 256u + header[3];
  if (length < kMinCommandLength || length > kMaxCommandLength) {
    return std::nullopt;
  }
  // The length field counts what follows it: 00 03 means a 7-byte frame.
  return length + kHeader;
}

// Needs a checked frame of at least 7 bytes; at exactly 7 the payload is empty.
CommandFrame commandFrom(std::span<const std::uint8_t> frame) {
  CommandFrame command;
  command.code = frame[5];
  command.payload.assign(frame.begin() + 6, frame.end() - 1);
  command.bytes.assign(frame.begin(), frame.end());
  return command;
}

}  // namespace

std::vector<CommandFrame> CommandFrameReader::take(std::span<const std::uint8_t> carried) {
  pending_.insert(pending_.end(), carried.begin(), carried.end());
  std::vector<CommandFrame> frames;
  std::size_t head = 0;
  while (pending_.size() - head >= kHeader) {
    const auto size = commandFrameSize({pending_.data() + head, kHeader});
    // An incomplete frame stops the scan with head still on its start, so it survives the erase
    // below.
    if (size && pending_.size() - head < *size) {
      break;
    }
    if (size) {
      const std::span<const std::uint8_t> candidate(pending_.data() + head, *size);
      if (byteSum(candidate) == 0) {
        frames.push_back(commandFrom(candidate));
        head += *size;
        continue;
      }
    }
    // A bad checksum also moves on by one byte only, since a real frame may begin inside the false
    // one.
    ++head;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head));
  return frames;
}

ByteVector buildReplyFrame(std::uint8_t code, std::uint8_t status, std::span<const std::uint8_t> data) {
  // The 4 are address, code, status and checksum: 2 data bytes give length 6.
  const std::size_t length = data.size() + 4;
  ByteVector frame{kReplyStart0,
                   kReplyStart1,
                   static_cast<std::uint8_t>((length >> 8) & 0xFF),
                   static_cast<std::uint8_t>(length & 0xFF),
                   kReaderAddress,
                   code,
                   status};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(checksumFor(frame));
  return frame;
}

}  // namespace kx20::sim
