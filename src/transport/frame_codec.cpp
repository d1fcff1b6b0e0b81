#include "transport/frame_codec.h"

#include <algorithm>

namespace kx20 {
namespace {

constexpr std::uint8_t kReplyStart0 = 0x43;  // 'C'
constexpr std::uint8_t kReplyStart1 = 0x54;  // 'T'
constexpr unsigned kMinReplyLength = 4;
constexpr unsigned kMaxReplyLength = 1020;
constexpr std::size_t kReplyHeader = 4;  // "CT" and the length field

// The length field of the frame that starts at header, or none when it is no frame start.
std::optional<unsigned> frameLength(std::span<const std::uint8_t> header) {
  if (header[0] != kReplyStart0 || header[1] != kReplyStart1) {
    return std::nullopt;
  }
  const unsigned length = header[2] * 256u + header[3];
  if (length < kMinReplyLength || length > kMaxReplyLength) {
    return std::nullopt;
  }
  return length;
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
  return static_cast<std::uint8_t>(256u - byteSum(bytes));
}

ByteVector buildFrame(std::uint8_t command, const ByteVector& payload) {
  const std::size_t length = payload.size() + 3;
  ByteVector frame;
  frame.reserve(payload.size() + 7);
  frame.push_back(0x53);
  frame.push_back(0x57);
  frame.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
  frame.push_back(0xFF);
  frame.push_back(command);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(checksumFor(frame));
  return frame;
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
    reports.push_back(carryInReport(frame.subspan(offset, std::min(chunkSize, frame.size() - offset)), reportSize));
  }
  return reports;
}

std::optional<std::span<const std::uint8_t>> carriedBytes(std::span<const std::uint8_t> report) {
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
  while (incoming.size() - head >= kReplyHeader) {
    const auto length = frameLength({incoming.data() + head, kReplyHeader});
    if (!length) {
      ++head;
      continue;
    }
    const std::size_t frameSize = *length + kReplyHeader;
    if (incoming.size() - head < frameSize) {
      break;
    }
    const std::span<const std::uint8_t> candidate(incoming.data() + head, frameSize);
    if (byteSum(candidate) == 0 && candidate[5] == pendingCommand) {
      reply.assign(candidate.begin(), candidate.end());
      pendingCommand = -1;
    }
    head += frameSize;
  }
  incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(head));
}

}  // namespace kx20
