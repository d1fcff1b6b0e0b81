/*
 * Feeds hand-assembled HID report descriptors to parseReportDescriptor and checks the summary it
 * returns, or that it returns none. Most inputs are joined from a few shared byte fragments and
 * listed in a table, which one parameterized test runs through. Separate tests cover the size
 * limit and a long run of patterned bytes, where only the bound on the result matters.
 */
#include "platform/descriptor/report_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx20::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The reader's own layout: vendor page, one 64-byte input and one 64-byte output report.
const Bytes kVendorHead = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
// 0x75 sets the field size to 8 bits, 0x95 the count to 0x40, and 0x81 adds them as input: 64 * 8
// = 512 bits, or 64 bytes. The logical maximum of 255 takes two data bytes because a single 0xFF
// would mean -1.
const Bytes kInput64 = {0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02};
const Bytes kOutput64 = {0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02};
const Bytes kEnd = {0xC0};
// Constants here are initialised in the order they are declared, so this must stay below its four
// parts and above the table that uses it.
const Bytes kVendor = concat({kVendorHead, kInput64, kOutput64, kEnd});

// Sizes are in bytes and include the report ID byte when reports are numbered, so the same 64-byte
// fields give 64 without an ID and 65 with one. The page is empty when no collection was opened.
struct Expected {
  std::optional<std::uint32_t> page;
  std::uint32_t input;
  std::uint32_t output;
  bool numbered;
};

struct DescriptorCase {
  std::string name;
  Bytes descriptor;
  std::optional<Expected> expected;  // none: malformed
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ReportDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, Summary) {
  const auto& c = GetParam();
  const auto summary = parseReportDescriptor(c.descriptor);
  if (!c.expected) {
    EXPECT_FALSE(summary.has_value());
    return;
  }
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->primaryUsagePage, c.expected->page);
  EXPECT_EQ(summary->maxInputReportSize, c.expected->input);
  EXPECT_EQ(summary->maxOutputReportSize, c.expected->output);
  EXPECT_EQ(summary->numberedReports, c.expected->numbered);
}

// Fields add up per report ID and direction, and the largest total wins. In LargestReportWins, ID
// 1 reaches 8 + 32 + 256 = 296 bits, or 37 bytes, and beats the 17 bytes of ID 2. Without IDs, 3 +
// 6 = 9 bits round up to 2 bytes. An item cut off at the end stops the parse but keeps what came
// before, whereas an unmatched pop or end of collection, or a report ID of 0 or 256, makes the
// whole descriptor malformed. The long item's data bytes A1 C0 85 would open and close a
// collection if they were read as items.
const DescriptorCase kCases[] = {
    {"VendorReader", kVendor, Expected{0xFF00, 64, 64, false}},
    {"VendorReaderWithReportId", concat({kVendorHead, {0x85, 0x01}, kInput64, kOutput64, kEnd}),
     Expected{0xFF00, 65, 65, true}},
    {"LargestReportWins",
     concat({kVendorHead,
             {0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02},  // ID 1: 8 + 32 bits in
             {0x85, 0x02, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02},  // ID 2: 8 + 128 bits in
             {0x85, 0x03, 0x75, 0x08, 0x95, 0x07, 0x91, 0x02},  // ID 3: 8 + 56 bits out
             {0x85, 0x01, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02},  // ID 1 again: now 8 + 288 bits in
             kEnd}),
     Expected{0xFF00, 37, 8, true}},
    {"PaddingCountsAndBitsRoundUp",
     concat({kVendorHead,
             {0x75, 0x01, 0x95, 0x03, 0x81, 0x02},  // 3 data bits
             {0x75, 0x01, 0x95, 0x06, 0x81, 0x03},  // 6 constant padding bits
             {0x75, 0x05, 0x95, 0x01, 0x91, 0x01},  // 5 bits out
             kEnd}),
     Expected{0xFF00, 2, 1, false}},
    {"PopRestoresSizesAndReportId",
     concat({kVendorHead,
             {0x75, 0x08, 0x95, 0x02, 0x85, 0x01, 0xA4},        // push: size 8, count 2, ID 1
             {0x75, 0x10, 0x95, 0x08, 0x85, 0x02, 0x81, 0x02},  // ID 2: 8 + 128 bits in
             {0xB4, 0x81, 0x02, 0x91, 0x02},                    // ID 1: 8 + 16 bits both ways
             kEnd}),
     Expected{0xFF00, 17, 3, true}},
    {"PopRestoresUsagePageForTheCollection",
     {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0xB4, 0xA1, 0x01, 0xC0},
     Expected{0x01, 0, 0, false}},
    {"FirstTopLevelCollectionDecidesPage",
     concat({{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01},  // consumer page first
             {0x06, 0x00, 0xFF, 0xA1, 0x02, 0xC0},  // nested vendor collection
             kEnd,
             kVendor}),
     Expected{0x0C, 64, 64, false}},
    {"LongItemsAreSkipped", concat({{0xFE, 0x03, 0x10, 0xA1, 0xC0, 0x85}, kVendor, {0xFE, 0x00, 0x20}}),
     Expected{0xFF00, 64, 64, false}},
    {"FourByteData",
     concat({{0x07, 0x00, 0xFF, 0x00, 0x00, 0xA1, 0x01},
             {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x40, 0x00, 0x00, 0x00, 0x81, 0x02},
             kEnd}),
     Expected{0xFF00, 64, 0, false}},
    {"NoOutputReport", concat({kVendorHead, kInput64, kEnd}), Expected{0xFF00, 64, 0, false}},
    {"EmptyDescriptor", {}, Expected{std::nullopt, 0, 0, false}},
    {"NoCollectionNoPage", {0x06, 0x00, 0xFF, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, Expected{std::nullopt, 2, 0, false}},
    {"TruncatedShortItemEndsTheParse", concat({kVendorHead, kInput64, {0x26, 0xFF}}), Expected{0xFF00, 64, 0, false}},
    {"TruncatedFourByteItemEndsTheParse", concat({kVendorHead, kInput64, {0x97, 0x40, 0x00}}),
     Expected{0xFF00, 64, 0, false}},
    {"TruncatedLongItemEndsTheParse", concat({kVendorHead, kInput64, {0xFE, 0x05, 0x10, 0x91}}),
     Expected{0xFF00, 64, 0, false}},
    {"LongItemHeaderCutShort", concat({kVendorHead, kInput64, {0xFE, 0x05}}), Expected{0xFF00, 64, 0, false}},
    {"EndCollectionWithoutCollection", concat({kVendor, kEnd}), std::nullopt},
    {"PopWithoutPush", concat({kVendorHead, {0xA4, 0xB4, 0xB4}, kEnd}), std::nullopt},
    {"ReportIdZero", concat({kVendorHead, {0x85, 0x00}, kInput64, kEnd}), std::nullopt},
    {"ReportIdAbove255", concat({kVendorHead, {0x86, 0x00, 0x01}, kInput64, kEnd}), std::nullopt},
    {"HugeFieldsSaturate",
     concat({kVendorHead,
             {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF},
             {0x81, 0x02, 0x81, 0x02, 0x81, 0x02},
             kEnd}),
     Expected{0xFF00, 0x7FFFFFFF, 0, false}},
};

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Descriptors, ReportDescriptorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ReportDescriptorLimits, AcceptsTheKernelMaximumAndRefusesMore) {
  Bytes padded = kVendor;
  padded.resize(kMaxReportDescriptorSize, 0x00);  // 0x00: a Main item of unknown tag, ignored
  const auto atLimit = parseReportDescriptor(padded);
  ASSERT_TRUE(atLimit.has_value());
  EXPECT_EQ(atLimit->maxInputReportSize, 64u);
  // One byte past the limit turns an accepted descriptor into a refused one, though the byte
  // itself is harmless padding; the limit itself is still allowed.
  padded.push_back(0x00);
  EXPECT_FALSE(parseReportDescriptor(padded).has_value());
}

// Every prefix of every byte pattern is data: it parses or is refused, never more.
TEST(ReportDescriptorLimits, HostileBytesNeverOverrun) {
  Bytes hostile;
  for (int i = 0; i < 4096; ++i) {
    // Because 97 is odd, the pattern passes through all 256 byte values before it repeats, and it
    // is the same on every run, so a failing length can be reproduced.
    hostile.push_back(static_cast<std::uint8_t>((i * 97 + 13) & 0xFF));
  }
  // The lengths run from 0 to 4095 in steps of 7, which shares no factor with 256, so the cuts
  // fall at shifting points of the pattern.
  for (std::size_t length = 0; length <= hostile.size(); length += 7) {
    const auto summary = parseReportDescriptor(std::span(hostile.data(), length));
    // Either outcome is accepted; a summary only has to stay within the ceiling at which oversized
    // fields saturate.
    if (summary) {
      EXPECT_LE(summary->maxInputReportSize, 0x7FFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace kx20::platform
