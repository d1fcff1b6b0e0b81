/*
 * Checks how the bytes of a fast-read reply are sorted into a status and, for a found tag, its EPC
 * as upper-case hex. Small builders make well-formed frames and then spoil one thing at a time,
 * and a table pairs each frame with the expected result. A separate test shortens the length given
 * for a good frame, to show that the parser decides by the length and not by what lies behind it.
 */
#include "protocol/fast_reply.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "support/scripted_reader.h"
#include "transport/frame_codec.h"

namespace kx20 {
namespace {

using testsupport::replyFrame;
using testsupport::tagReply;

// Counts up from 0, so a shifted or shortened EPC shows in the hex text: two bytes give 0001.
ByteVector epcOf(std::size_t count) {
  ByteVector epc(count);
  for (std::size_t i = 0; i < count; ++i) {
    epc[i] = static_cast<std::uint8_t>(i);
  }
  return epc;
}

// The count byte and the real number of EPC bytes are set separately so that they can disagree, as
// in withCount(12, 13).
ByteVector withCount(std::uint8_t count, std::size_t epcBytes) {
  ByteVector data{count};
  const ByteVector epc = epcOf(epcBytes);
  data.insert(data.end(), epc.begin(), epc.end());
  return replyFrame(0x07, 1, data);
}

// Works on its own copy and leaves the checksum as it was.
ByteVector corrupted(ByteVector frame, std::size_t offset, std::uint8_t value) {
  frame[offset] = value;
  return frame;
}

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  ByteVector bytes;
  FastReplyStatus status;
  std::string epc;
};

std::vector<Case> cases() {
  // One byte over the limit of 1024. Byte 5 holds the fast-read command, without which the frame
  // would be classed as not a fast read before its size mattered.
  ByteVector tooLong(1025, 0);
  tooLong[5] = 0x07;
  ByteVector good = tagReply({0x30, 0x00, 0xAB, 0xCD});
  ByteVector badChecksum = good;
  // The cast wraps 0xFF to 0, so the checksum changes whatever it was.
  badChecksum.back() = static_cast<std::uint8_t>(badChecksum.back() + 1);
  // Long enough to include the command in byte 5 but too short for a whole frame, hence malformed
  // rather than not a fast read.
  ByteVector sevenBytes(good.begin(), good.begin() + 7);
  // Too few bytes to hold the command, or another command, gives NotFastRead; once the command
  // matches, a flaw in the frame gives Malformed. Counts 2 and 62 are accepted, while 0, 1, 3 and
  // 64 are refused even though the EPC bytes match them.
  return {
      {"FourByteEpc", good, FastReplyStatus::TagFound, "3000ABCD"},
      {"TwoByteEpc", withCount(2, 2), FastReplyStatus::TagFound, "0001"},
      {"SixtyTwoByteEpc", withCount(62, 62), FastReplyStatus::TagFound, hexText(epcOf(62).data(), 62)},
      {"NoTag", testsupport::noTagReply(), FastReplyStatus::NoTag, ""},
      {"ReaderError", replyFrame(0x07, 0x05), FastReplyStatus::ReaderError, ""},
      {"ReaderErrorWithData", replyFrame(0x07, 0x02, {1, 2, 3}), FastReplyStatus::ReaderError, ""},
      {"FiveBytes", ByteVector{'C', 'T', 0, 4, 0}, FastReplyStatus::NotFastRead, ""},
      {"OtherCommand", testsupport::identifyReply(), FastReplyStatus::NotFastRead, ""},
      {"SevenBytes", sevenBytes, FastReplyStatus::Malformed, ""},
      {"Over1024Bytes", tooLong, FastReplyStatus::Malformed, ""},
      {"BadHeader", corrupted(good, 0, 'S'), FastReplyStatus::Malformed, ""},
      {"LengthFieldDisagrees", corrupted(good, 3, 0x0A), FastReplyStatus::Malformed, ""},
      {"BadChecksum", badChecksum, FastReplyStatus::Malformed, ""},
      {"NoTagNineBytes", replyFrame(0x07, 0, {0x00}), FastReplyStatus::Malformed, ""},
      {"CountZero", withCount(0, 0), FastReplyStatus::Malformed, ""},
      {"CountOne", withCount(1, 1), FastReplyStatus::Malformed, ""},
      {"CountThree", withCount(3, 3), FastReplyStatus::Malformed, ""},
      {"CountSixtyFour", withCount(64, 64), FastReplyStatus::Malformed, ""},
      {"OneByteMoreThanCount", withCount(12, 13), FastReplyStatus::Malformed, ""},
      {"OneByteLessThanCount", withCount(12, 11), FastReplyStatus::Malformed, ""},
      {"SuccessWithoutCount", replyFrame(0x07, 1), FastReplyStatus::Malformed, ""},
  };
}

class ParseFastReply : public ::testing::TestWithParam<Case> {};

TEST_P(ParseFastReply, ClassifiesAndExtracts) {
  const Case& c = GetParam();
  // A copy of exactly the given size, so that a read past its end shows under a sanitizer or valgrind.
  const std::vector<std::uint8_t> bytes(c.bytes);
  const FastReply reply = parseFastReply(bytes.data(), bytes.size());
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.epc, c.epc);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseFastReply, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFastReplyBounds, ReadsNothingBeyondLength) {
  // Byte 5 lies beyond the given length, so it must not decide anything.
  const ByteVector frame = tagReply({0x30, 0x00});
  // Lengths 0 to 5 stop short of byte 5, although the frame behind the pointer is a complete tag
  // reply.
  for (std::size_t length = 0; length < 6; ++length) {
    EXPECT_EQ(parseFastReply(frame.data(), length).status, FastReplyStatus::NotFastRead) << length;
  }
  // A null pointer is allowed with length 0, so nothing may be read from it.
  EXPECT_EQ(parseFastReply(nullptr, 0).status, FastReplyStatus::NotFastRead);
}

}  // namespace
}  // namespace kx20
