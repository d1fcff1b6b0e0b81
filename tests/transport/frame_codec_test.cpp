/*
 * Checks the byte-level codec on both sides of the link: command frames built and cut into counted
 * reports, and reply frames put together again from the reports that come back. The small builders
 * at the top make reply frames, wrap bytes in reports and cut frames apart, and the frames made
 * from them feed one table of reassembly cases. Each reassembly test owns the incoming buffer, the
 * pending command and the reply, and hands them to feedReport again for each report, so a result
 * depends on everything fed before it. The last tests turn to the device's side, which builds
 * replies and picks commands out of a raw byte stream.
 */
#include "transport/frame_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/reader_fixtures.h"

namespace kx20 {
namespace {

// A valid reply frame: "CT", length, address, code, status, data, checksum.
ByteVector replyFrame(std::uint8_t code, std::uint8_t status, const ByteVector& data = {}) {
  // The length field counts address, code, status and checksum besides the data, but neither the
  // two start bytes nor itself. Nine data bytes give 13, stored as 0x00 0x0D, in a frame of 17
  // bytes.
  const std::size_t length = data.size() + 4;
  ByteVector frame{0x43, 0x54,  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), 0x00,
                   code, status};
  frame.insert(frame.end(), data.begin(), data.end());
  // The checksum must be taken last, since it covers all the bytes before it, the start bytes
  // included. For code 0x07 with status 0 and no data they add up to 0xA2, so 0x5E brings the sum
  // to 0x100.
  frame.push_back(checksumFor(frame));
  return frame;
}

// An input report carrying bytes behind its count byte, padded to size.
ByteVector report(const ByteVector& bytes, std::size_t size = 64) {
  // The report grows when bytes and their count do not fit in size. One byte holds the count, so
  // callers pass at most 255 bytes; longer frames go through splitIntoReports.
  ByteVector r(std::max(size, bytes.size() + 1), 0);
  r[0] = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
  return r;
}

ByteVector join(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const auto& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The range is not checked: from + count must stay within v.
ByteVector slice(const ByteVector& v, std::size_t from, std::size_t count) {
  return ByteVector(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + count));
}

TEST(BuildFrame, IdentifyWithEmptyPayload) {
  EXPECT_EQ(buildFrame(0x10, {}), (ByteVector{0x53, 0x57, 0x00, 0x03, 0xFF, 0x10, 0x44}));
}

TEST(BuildFrame, PayloadAndLengthAndZeroChecksum) {
  const ByteVector frame = buildFrame(0x24, {0x05, 0x0A});
  // Here the length is 5: two payload bytes plus address, code and checksum, as a command has no
  // status byte. The bytes before the checksum add up to 0x1E1, and 0x1F makes that 0x200.
  EXPECT_EQ(frame, (ByteVector{0x53, 0x57, 0x00, 0x05, 0xFF, 0x24, 0x05, 0x0A, 0x1F}));
  EXPECT_EQ(byteSum(frame), 0);
  // 53+57+00+03+FF+xx = 0x1AC + xx: xx = 0x54 makes a multiple of 256.
  EXPECT_EQ(buildFrame(0x54, {}).back(), 0x00);
}

TEST(BuildFrame, LengthFieldIsBigEndian) {
  // 300 payload bytes make a length of 303, or 0x012F, so both length bytes are nonzero and a
  // swapped order would show. The two start bytes and the two length bytes bring the frame to 307.
  const ByteVector frame = buildFrame(0x04, ByteVector(300, 0xAA));
  EXPECT_EQ(frame.size(), 307u);
  EXPECT_EQ(frame[2], 0x01);
  EXPECT_EQ(frame[3], 0x2F);  // 303
}

TEST(Carriage, SplitsWithZeroFill) {
  // 47 bytes at 31 to a report leave 16 for the second one. They sit at indexes 1 to 16 behind the
  // count byte, so index 17 is the first filler byte.
  const ByteVector frame(47, 0x11);
  const auto reports = splitIntoReports(frame, 31, 64);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0][0], 31);
  EXPECT_EQ(reports[1][0], 16);
  EXPECT_EQ(reports[1][16], 0x11);
  EXPECT_EQ(reports[1][17], 0x00);
  EXPECT_EQ(reports[1].size(), 64u);
  EXPECT_EQ(splitIntoReports(ByteVector(8, 1), 7, 8).size(), 2u);
}

TEST(Carriage, CountByteMustFitTheReport) {
  // A report of three bytes has room for two behind its count byte, so a count of 2 is the highest
  // it can hold and 3 is refused. A count of 0 is valid and yields an empty result, while a report
  // with no count byte yields none.
  const ByteVector ok{2, 0xAA, 0xBB};
  ASSERT_TRUE(carriedBytes(ok));
  EXPECT_EQ(carriedBytes(ok)->size(), 2u);
  EXPECT_FALSE(carriedBytes(ByteVector{3, 0xAA, 0xBB}));
  EXPECT_FALSE(carriedBytes(ByteVector{}));
  EXPECT_EQ(carriedBytes(ByteVector{0})->size(), 0u);
}

struct ReassemblyCase {
  std::string name;
  friend void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }
  std::vector<ByteVector> reports;
  // The command code whose answer is awaited, or -1 for none. It returns to -1 once a matching
  // reply has been taken.
  int pending;
  ByteVector expectedReply;
  int expectedPending;
  // What must still be buffered after the last report: the start of an unfinished frame, or
  // nothing.
  ByteVector expectedIncoming;
};

// These constants are initialised in the order they stand here, so kIdentify has to come before
// kBadSum, which copies it and flips one checksum bit.
const ByteVector kIdentify = replyFrame(0x10, 1, testsupport::kIdentityBytes);
const ByteVector kNoTag = replyFrame(0x07, 0);
const ByteVector kBadSum = [] {
  ByteVector f = kIdentify;
  f.back() ^= 0x01;
  return f;
}();
// 1016 data bytes give a length of 1020, the highest one accepted: the table below treats 1021 as
// no frame at all.
const ByteVector kLargest = replyFrame(0x07, 1, ByteVector(1016, 0x5A));

// A false start costs only its own bytes, so the good frame behind it is still found. A frame with
// a bad checksum, or one answering another command, is dropped from the buffer and leaves pending
// as it was. Once a reply has been taken nothing is pending, so a second frame in the same report
// is dropped too.
std::vector<ReassemblyCase> reassemblyCases() {
  return {
      {"WholeFrameInOneReport", {report(kIdentify)}, 0x10, kIdentify, -1, {}},
      {"SpreadOverThreeReportsFirstOnlyC",
       {report(slice(kIdentify, 0, 1)), report(slice(kIdentify, 1, 8)), report(slice(kIdentify, 9, 8))},
       0x10,
       kIdentify,
       -1,
       {}},
      {"StrayBytesBeforeStart", {report(join({{0x00, 0x43, 0x99, 0x54}, kNoTag}))}, 0x07, kNoTag, -1, {}},
      {"LengthThreeIsNoFrame", {report(join({{0x43, 0x54, 0x00, 0x03}, kNoTag}))}, 0x07, kNoTag, -1, {}},
      {"Length1021IsNoFrame", {report(join({{0x43, 0x54, 0x03, 0xFD}, kNoTag}))}, 0x07, kNoTag, -1, {}},
      {"BadChecksumDiscardedWhole", {report(kBadSum)}, 0x10, {}, 0x10, {}},
      {"BadChecksumThenGoodFrame", {report(join({kBadSum, kIdentify}))}, 0x10, kIdentify, -1, {}},
      {"AnswerToAnotherCommand", {report(kNoTag)}, 0x10, {}, 0x10, {}},
      {"NothingPending", {report(kIdentify)}, -1, {}, -1, {}},
      {"TwoFramesFirstWins",
       {report(join({kIdentify, replyFrame(0x10, 1, ByteVector(9, 0xEE))}))},
       0x10,
       kIdentify,
       -1,
       {}},
      {"ShortestFrame", {report(kNoTag, 16)}, 0x07, kNoTag, -1, {}},
      {"LongestFrame", splitIntoReports(kLargest, 63, 64), 0x07, kLargest, -1, {}},
      {"ImpossibleCountIgnored",
       {report(slice(kNoTag, 0, 4)), ByteVector{5, 0x00, 0x07, 0x00, 0xB2}},
       0x07,
       {},
       0x07,
       slice(kNoTag, 0, 4)},
      {"CountZeroChangesNothing", {report({}, 8)}, 0x07, {}, 0x07, {}},
      {"ThreeBytesWait", {report({0x43, 0x54, 0x00})}, 0x07, {}, 0x07, {0x43, 0x54, 0x00}},
      {"PartialFrameHeldAtHead", {report(slice(kIdentify, 0, 10))}, 0x10, {}, 0x10, slice(kIdentify, 0, 10)},
  };
}

class Reassembly : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(Reassembly, Outcome) {
  const ReassemblyCase& c = GetParam();
  ByteVector incoming;
  ByteVector reply;
  int pending = c.pending;
  for (const ByteVector& r : c.reports) {
    feedReport(r.data(), r.size(), incoming, pending, reply);
    // The longest frame takes 1020 + 4 = 1024 bytes, so one that is still unfinished can hold at
    // most 1023.
    EXPECT_LE(incoming.size(), 1023u);
  }
  EXPECT_EQ(reply, c.expectedReply);
  EXPECT_EQ(pending, c.expectedPending);
  EXPECT_EQ(incoming, c.expectedIncoming);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Reassembly, ::testing::ValuesIn(reassemblyCases()),
                         [](const auto& info) { return info.param.name; });

// The rejected tail holds the very bytes the frame lacks, so a reply would appear at once if they
// were stored in spite of their count. The same four bytes with a count of 4 then complete it,
// which also shows that the rejected report left the buffered head alone.
TEST(Reassembly, ImpossibleCountWouldHaveCompletedTheFrame) {
  ByteVector incoming;
  ByteVector reply;
  int pending = 0x07;
  const ByteVector head = report(slice(kNoTag, 0, 4));
  feedReport(head.data(), head.size(), incoming, pending, reply);
  // Count 5 in a 5-byte report: one more byte than it can carry.
  const ByteVector tail{5, kNoTag[4], kNoTag[5], kNoTag[6], kNoTag[7]};
  feedReport(tail.data(), tail.size(), incoming, pending, reply);
  EXPECT_TRUE(reply.empty());
  const ByteVector fits{4, kNoTag[4], kNoTag[5], kNoTag[6], kNoTag[7]};
  feedReport(fits.data(), fits.size(), incoming, pending, reply);
  EXPECT_EQ(reply, kNoTag);
}

TEST(Reassembly, LargeLengthHoldsTheScan) {
  // A start claiming 1020 bytes hides the frame inside its span until it completes.
  ByteVector incoming;
  ByteVector reply;
  int pending = 0x07;
  const ByteVector r = report(join({{0x43, 0x54, 0x03, 0xFC}, kNoTag}));
  feedReport(r.data(), r.size(), incoming, pending, reply);
  EXPECT_TRUE(reply.empty());
  // The four bytes of the false start and the eight of kNoTag, all held while 1024 are awaited.
  EXPECT_EQ(incoming.size(), 12u);
}

// ---- the device's side ----

TEST(ReplyFrame, IsBuiltAsTheReaderSendsIt) {
  // The bytes are spelled out rather than made with replyFrame, so a mistake shared by both
  // builders would still show.
  EXPECT_EQ(buildReplyFrame(0x10, 1, testsupport::kIdentityBytes),
            (ByteVector{0x43, 0x54, 0x00, 0x0D, 0x00, 0x10, 0x01, 0x00, 0x0F, 0xA0, 0x01, 0x02, 0x03, 0x0B, 0xC0, 0xFF,
                        0xCC}));
  EXPECT_EQ(buildReplyFrame(0x07, 0), (ByteVector{0x43, 0x54, 0x00, 0x04, 0x00, 0x07, 0x00, 0x5E}));
}

// The stream puts two false starts and a damaged 0x07 frame ahead of two good ones, and only the
// good ones may come out. The shortest command has a length of 3, so the "SW" claiming 1 is
// skipped.
TEST(CommandFrameReader, FindsFramesAcrossReportsAndAfterStrayBytes) {
  const ByteVector identify = buildFrame(std::uint8_t{0x10}, {});
  const ByteVector read = buildFrame(std::uint8_t{0x23}, {0x05});
  ByteVector badChecksum = buildFrame(std::uint8_t{0x07}, {});
  badChecksum.back() ^= 0xFF;
  ByteVector stream{0x53, 0x00, 0x53, 0x57, 0x00, 0x01};  // a lone "S", an "SW" too short to be a frame
  stream.insert(stream.end(), badChecksum.begin(), badChecksum.end());
  stream.insert(stream.end(), identify.begin(), identify.end());
  stream.insert(stream.end(), read.begin(), read.end());

  // One reader has to see the whole stream, because it keeps the unfinished frame from one take to
  // the next.
  CommandFrameReader reader;
  std::vector<CommandFrame> frames;
  for (const std::uint8_t byte : stream) {  // one byte at a time: the worst split there is
    for (CommandFrame& f : reader.take({&byte, 1})) {
      frames.push_back(std::move(f));
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].code, std::uint8_t{0x10});
  EXPECT_EQ(frames[0].bytes, identify);
  EXPECT_EQ(frames[1].code, std::uint8_t{0x23});
  EXPECT_EQ(frames[1].payload, ByteVector{0x05});
}

}  // namespace
}  // namespace kx20
