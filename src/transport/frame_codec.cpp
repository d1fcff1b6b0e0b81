/*
 * Builds and parses the frames of both directions; each built frame ends in a byte that brings its
 * 8-bit sum to 0, and both stream scanners test that sum before they accept a frame. Outgoing
 * frames are cut into fixed-size reports behind a count byte. Incoming bytes are appended to a
 * buffer that outlives the call and scanned from the front, and an incomplete frame stays there
 * until later reports complete it, so reports must be fed in the order they arrived.
 */
#include "transport/frame_codec.h"

#include <algorithm>

namespace kx20 {
namespace {

constexpr std::uint8_t kCommandStart0 = 0x53;  // 'S'
constexpr std::uint8_t kCommandStart1 = 0x57;  // 'W'
constexpr std::uint8_t kReplyStart0 = 0x43;    // 'C'
constexpr std::uint8_t kReplyStart1 = 0x54;    // 'T'
constexpr std::uint8_t kHostAddress = 0xFF;
constexpr std::uint8_t kReaderAddress = 0x00;
constexpr unsigned kMinReplyLength = kMinReplyFrame - kFrameHeader;
constexpr unsigned kMaxReplyLength = kMaxReplyFrame - kFrameHeader;
constexpr unsigned kMinCommandLength = 3;     // address, code, checksum
constexpr unsigned kMaxCommandLength = 1020;  // bounds what a bad start can hold back on the device

// The whole size of the frame that header starts with these start bytes and a
// length field in [minLength, maxLength], or none when it starts none.
std::optional<std::size_t> frameSize(std::span<const std::uint8_t> header, std::uint8_t start0, std::uint8_t start1,
                                     unsigned minLength, unsigned maxLength) {
  // Four bytes are read unchecked, so the caller must have made sure that the header holds them.
  if (header[0] != start0 || header[1] != start1) {
    return std::nullopt;
  }
  // The high byte comes first: 0x01 0x02 gives 1 * 256 + 2 = 258, a frame of 262 bytes with its
  // header.
  const unsigned length = header[2] * 256u + header[3];
  if (length < minLength || length > maxLength) {
    return std::nullopt;
  }
  return length + kFrameHeader;
}

void appendLengthField(ByteVector& frame, std::size_t length) {
  frame.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
}

std::optional<std::size_t> commandFrameSize(std::span<const std::uint8_t> header) {
  return frameSize(header, kCommandStart0, kCommandStart1, kMinCommandLength, kMaxCommandLength);
}

CommandFrame commandFrom(std::span<const std::uint8_t> frame) {
  CommandFrame command;
  command.code = frame[kCommandCodeOffset];
  // The minimum length of 3 makes the frame at least 7 bytes, so the smallest one yields the empty
  // range from 6 to 6, not a reversed one.
  command.payload.assign(frame.begin() + kCommandCodeOffset + 1, frame.end() - 1);
  command.bytes.assign(frame.begin(), frame.end());
  return command;
}

}  // namespace

std::uint8_t byteSum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) {
    sum += b;
  }
  return static_cast<std::uint8_t>(sum);
}

std::uint8_t checksumFor(std::span<const std::uint8_t> bytes) {
  // A sum of 0xF0 gives 0x10; a sum of 0 gives 256, which the cast wraps to 0.
  return static_cast<std::uint8_t>(256u - byteSum(bytes));
}

ByteVector buildFrame(std::uint8_t command, const ByteVector& payload) {
  ByteVector frame{kCommandStart0, kCommandStart1};
  frame.reserve(payload.size() + 7);
  // The 3 covers address, code and checksum: a payload of 2 bytes gives length 5 and a frame of 9
  // bytes.
  appendLengthField(frame, payload.size() + 3);
  frame.push_back(kHostAddress);
  frame.push_back(command);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(checksumFor(frame));
  return frame;
}

std::optional<std::size_t> replyFrameSize(std::span<const std::uint8_t> header) {
  return frameSize(header, kReplyStart0, kReplyStart1, kMinReplyLength, kMaxReplyLength);
}

bool isWholeReplyFrame(std::span<const std::uint8_t> frame) {
  // Checked first, since reading the header needs at least four bytes.
  if (frame.size() < kMinReplyFrame || frame.size() > kMaxReplyFrame) {
    return false;
  }
  const auto size = replyFrameSize(frame);
  return size && *size == frame.size() && byteSum(frame) == 0;
}

ByteVector carryInReport(std::span<const std::uint8_t> chunk, std::size_t reportSize) {
  ByteVector report(reportSize, 0);
  report[0] = static_cast<std::uint8_t>(chunk.size());
  std::copy(chunk.begin(), chunk.end(), report.begin() + 1);
  return report;
}

std::vector<ByteVector> splitIntoReports(std::span<const std::uint8_t> frame, std::size_t chunkSize,
                                         std::size_t reportSize) {
  std::vector<ByteVector> reports;
  for (std::size_t offset = 0; offset < frame.size(); offset += chunkSize) {
    // The last report may carry less: 70 bytes in chunks of 31 go out as 31, 31 and 8.
    reports.push_back(carryInReport(frame.subspan(offset, std::min(chunkSize, frame.size() - offset)), reportSize));
  }
  return reports;
}

std::optional<std::span<const std::uint8_t>> carriedBytes(std::span<const std::uint8_t> report) {
  // A count of 0 is valid and gives an empty span, not none.
  if (report.empty() || report[0] > report.size() - 1) {
    return std::nullopt;
  }
  return report.subspan(1, report[0]);
}

void feedReport(const std::uint8_t* report, std::size_t length, ByteVector& incoming, int& pendingCommand,
                ByteVector& reply) {
  const auto carried = carriedBytes({report, length});
  if (!carried) {
    return;
  }
  incoming.insert(incoming.end(), carried->begin(), carried->end());

  // Consumed bytes are only counted while scanning and erased once at the end.
  std::size_t head = 0;
  while (incoming.size() - head >= kFrameHeader) {
    const auto frameSize = replyFrameSize({incoming.data() + head, kFrameHeader});
    if (!frameSize) {
      ++head;
      continue;
    }
    if (incoming.size() - head < *frameSize) {
      break;
    }
    const std::span<const std::uint8_t> candidate(incoming.data() + head, *frameSize);
    // With -1 pending no byte can match, so once a reply is accepted, further frames are consumed
    // without overwriting it.
    if (byteSum(candidate) == 0 && candidate[kReplyCommandOffset] == pendingCommand) {
      reply.assign(candidate.begin(), candidate.end());
      pendingCommand = -1;
    }
    head += *frameSize;
  }
  incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(head));
}

std::vector<CommandFrame> CommandFrameReader::take(std::span<const std::uint8_t> carried) {
  pending_.insert(pending_.end(), carried.begin(), carried.end());
  std::vector<CommandFrame> frames;
  std::size_t head = 0;
  while (pending_.size() - head >= kFrameHeader) {
    const auto size = commandFrameSize({pending_.data() + head, kFrameHeader});
    // The rest may come with the next report, so the scan stops here and keeps these bytes.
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
    // Reached on a bad header or a failed checksum. Only one byte is dropped, so a real frame that
    // begins inside the false one's span is still found.
    ++head;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head));
  return frames;
}

ByteVector buildReplyFrame(std::uint8_t code, std::uint8_t status, std::span<const std::uint8_t> data) {
  ByteVector frame{kReplyStart0, kReplyStart1};
  frame.reserve(data.size() + kMinReplyFrame);
  // The minimum counts address, code, status and checksum, so empty data gives length 4 and a
  // frame of 8 bytes.
  appendLengthField(frame, data.size() + kMinReplyLength);
  frame.push_back(kReaderAddress);
  frame.push_back(code);
  frame.push_back(status);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(checksumFor(frame));
  return frame;
}

}  // namespace kx20
