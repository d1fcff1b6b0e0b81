// Any sequence of input reports, with a command pending or not, through the
// reassembly. The input is a script of steps, each led by one byte:
//   0x00 c   arm: an exchange starts for command c (buffers emptied, c pending)
//   0xFF     the exchange ends without a reply (nothing pending)
//   n        one input report of the next n bytes (fewer when the input ends)
// Nothing is pending at the start, as during the pre-drain.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.h"
#include "transport/frame_codec.h"

namespace {

constexpr std::uint8_t kArm = 0x00;
constexpr std::uint8_t kDisarm = 0xFF;

unsigned lengthField(std::span<const std::uint8_t> frame) { return frame[2] * 256u + frame[3]; }

bool isFrameStart(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0x43 || bytes[1] != 0x54) {
    return false;
  }
  const unsigned length = lengthField(bytes);
  return length >= 4 && length <= 1020;
}

bool contains(const kx20::ByteVector& haystack, const kx20::ByteVector& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool endsWith(const kx20::ByteVector& whole, const kx20::ByteVector& tail) {
  return tail.size() <= whole.size() && std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

void checkAcceptedReply(const kx20::ByteVector& reply, int answered, const kx20::ByteVector& available) {
  check(reply.size() >= kx20::kMinReplyFrame && reply.size() <= kx20::kMaxReplyFrame, "reply is 8 to 1024 bytes");
  check(isFrameStart(reply), "reply starts with a valid header");
  check(lengthField(reply) + 4 == reply.size(), "reply is L + 4 bytes");
  check(kx20::byteSum(reply) == 0, "reply sums to 0");
  check(reply[5] == answered, "reply answers the pending command");
  check(contains(available, reply), "reply is a run of received bytes");
}

void checkIncoming(const kx20::ByteVector& incoming, const kx20::ByteVector& available) {
  check(incoming.size() <= 1023, "incoming holds at most 1023 bytes");
  check(incoming.size() < 4 || (isFrameStart(incoming) && incoming.size() < lengthField(incoming) + 4u),
        "incoming holds under 4 bytes or the start of one frame");
  check(endsWith(available, incoming), "incoming is what remains of the received bytes");
}

void feedAndCheck(std::span<const std::uint8_t> report, kx20::ByteVector& incoming, int& pending,
                  kx20::ByteVector& reply) {
  const kx20::ByteVector incomingBefore = incoming;
  const kx20::ByteVector replyBefore = reply;
  const int pendingBefore = pending;

  kx20::feedReport(report.data(), report.size(), incoming, pending, reply);

  const auto carried = kx20::carriedBytes(report);
  if (!carried) {
    check(incoming == incomingBefore && reply == replyBefore && pending == pendingBefore,
          "an impossible count byte changes nothing");
    return;
  }
  kx20::ByteVector available = incomingBefore;
  available.insert(available.end(), carried->begin(), carried->end());
  checkIncoming(incoming, available);

  if (pending == pendingBefore) {
    check(reply == replyBefore, "reply changes only when a reply is accepted");
    return;
  }
  check(pendingBefore >= 0 && pending == -1, "only a pending command is ever answered");
  checkAcceptedReply(reply, pendingBefore, available);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx20::ByteVector incoming;
  kx20::ByteVector reply;
  int pending = -1;

  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    if (step == kArm) {
      if (at == size) {
        break;
      }
      incoming.clear();
      reply.clear();
      pending = data[at++];
    } else if (step == kDisarm) {
      pending = -1;
    } else {
      const std::size_t length = std::min<std::size_t>(step, size - at);
      if (length == 0) {
        break;
      }
      feedAndCheck({data + at, length}, incoming, pending, reply);
      at += length;
    }
  }
  return 0;
}
