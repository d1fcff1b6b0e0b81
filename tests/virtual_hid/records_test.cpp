// The records codec against literal records, written out here on their own
// as the contract lays them out.
#include "virtual_hid/records.h"

#include <gtest/gtest.h>

#include <string>

namespace kx20::vhid {
namespace {

// Each record opens with its kind's letter, and 32-bit numbers follow with the highest byte first:
// 0xE00002C5 goes out as E0 00 02 C5. A W record has one byte each for report type and id instead.
TEST(Records, GoOutAsTheContractLaysThemOut) {
  EXPECT_EQ(descriptionRecord("A=1\n"), (ByteVector{'D', 'A', '=', '1', '\n'}));
  EXPECT_EQ(openRecord(1), (ByteVector{'O', 0, 0, 0, 1}));
  EXPECT_EQ(setReportRecord(kOutputReportType, 0, ByteVector{7, 9}), (ByteVector{'W', 1, 0, 7, 9}));
  EXPECT_EQ(statusRecord(0xE00002C5u), (ByteVector{'S', 0xE0, 0x00, 0x02, 0xC5}));
  EXPECT_EQ(inputRecord(0, ByteVector{0x07, 0x43}), (ByteVector{'I', 0, 0, 0, 0, 0x07, 0x43}));
  EXPECT_EQ(closeRecord(), (ByteVector{'C'}));
}

// An input record's four bytes after the letter are its number, and the rest is the body. For W
// the body starts after type and id, leaving one byte here.
TEST(Records, AreReadBackWithWhatTheirKindCarries) {
  const ByteVector input{'I', 0xE0, 0x00, 0x02, 0xD9, 1, 2, 3};
  const auto record = parseRecord(input);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, Kind::Input);
  EXPECT_EQ(record->number, 0xE00002D9u);
  EXPECT_EQ(ByteVector(record->body.begin(), record->body.end()), (ByteVector{1, 2, 3}));

  const ByteVector write{'W', 1, 5, 0xAA};
  const auto set = parseRecord(write);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->reportType, 1);
  EXPECT_EQ(set->reportId, 5);
  EXPECT_EQ(set->body.size(), 1u);

  const ByteVector described = descriptionRecord("VendorID=6790\n");
  EXPECT_EQ(parseRecord(described)->text(), "VendorID=6790\n");
}

TEST(Records, ThatAreEmptyUnknownOrTooShortForTheirKindAreNone) {
  for (const ByteVector& bytes : {ByteVector{}, ByteVector{'X', 0, 0, 0, 0}, ByteVector{'S', 0, 0, 0},
                                  ByteVector{'I', 0, 0}, ByteVector{'O'}, ByteVector{'W', 1}}) {
    EXPECT_FALSE(parseRecord(bytes)) << std::string(bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(parseRecord(ByteVector{'S', 0, 0, 0, 0}));  // an empty report is still a report
  EXPECT_TRUE(parseRecord(ByteVector{'I', 0, 0, 0, 0}));
}

// The arguments are the input and output report sizes, in that order.
TEST(Records, DescribeAKx20WithItsIdentifiersInDecimal) {
  EXPECT_EQ(kx20Description(64, 8),
            "VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\nMaxInputReportSize=64\nMaxOutputReportSize=8\n");
}

}  // namespace
}  // namespace kx20::vhid
