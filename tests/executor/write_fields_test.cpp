/*
 * Checks the two steps that prepare an EPC write: validateWriteFields accepts or refuses the
 * request's text, and writePayload turns an EPC into the bytes to send. A table of requests drives
 * the first, and fixed byte sequences pin the second. Both are tried at 31 words, the longest EPC
 * the table accepts.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/action.h"
#include "executor/epc_write.h"
#include "support/outcome.h"
#include "support/reader_fixtures.h"

namespace kx20::macos {
namespace {

const std::string kDevice = testsupport::kIdentity;
const std::string kEpc = "3000ABCD";

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string epc;
  std::string expected;
  std::string device;
  bool valid;
};

class WriteFields : public ::testing::TestWithParam<Case> {};

TEST_P(WriteFields, AcceptsWholeWordsOfUppercaseHexAndAnIdentity) {
  const Case& c = GetParam();
  // Device, expected and epc are all strings and stand here in another order than in Case, so a
  // swap would compile unnoticed.
  Request request{actionName(Action::Write), c.device, c.expected, c.epc, ""};
  if (c.valid) {
    EXPECT_NO_THROW(validateWriteFields(request));
    return;
  }
  EXPECT_EQ(testsupport::outcomeOf([&] { validateWriteFields(request); }), ErrorCode::InvalidEpc);
}

// Each refused row spoils one field and leaves the other two valid, so a failure points at one
// rule. A word is four digits: 124 digits make 31 words and pass, 128 make 32 and fail, and ABCDEF
// fails as one and a half words although its bytes are whole.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFields,
    ::testing::Values(
        Case{"Typical", kEpc, kEpc, kDevice, true}, Case{"OneWord", "0123", "4567", kDevice, true},
        Case{"ThirtyOneWords", std::string(124, 'F'), std::string(124, '0'), kDevice, true},
        Case{"AllDigits", "0123456789ABCDEF", "FEDCBA9876543210", kDevice, true},
        Case{"EpcEmpty", "", kEpc, kDevice, false}, Case{"EpcTwo", "AB", kEpc, kDevice, false},
        Case{"EpcSix", "ABCDEF", kEpc, kDevice, false},
        Case{"EpcThirtyTwoWords", std::string(128, 'A'), kEpc, kDevice, false},
        Case{"EpcLowerCase", "3000abcd", kEpc, kDevice, false}, Case{"EpcLetterG", "3000ABCG", kEpc, kDevice, false},
        Case{"EpcUnderscore", "3000_BCD", kEpc, kDevice, false}, Case{"ExpectedEmpty", kEpc, "", kDevice, false},
        Case{"ExpectedSix", kEpc, "ABCDEF", kDevice, false},
        Case{"ExpectedLowerCase", kEpc, "3000abcd", kDevice, false}, Case{"DeviceEmpty", kEpc, kEpc, "", false},
        Case{"DeviceSeventeen", kEpc, kEpc, kDevice.substr(1), false},
        Case{"DeviceNineteen", kEpc, kEpc, kDevice + "0", false},
        Case{"DeviceLowerCase", kEpc, kEpc, "000fa00102030bc0ff", false},
        Case{"DeviceLetterG", kEpc, kEpc, "000FA00102030BC0FG", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritePayload, WordCountFourZerosThenTheEpcBytes) {
  EXPECT_EQ(writePayload("1234ABCD"), (ByteVector{0x02, 0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(writePayload("3000ABCD"), (ByteVector{0x02, 0, 0, 0, 0, 0x30, 0x00, 0xAB, 0xCD}));
  EXPECT_EQ(writePayload("F00D"), (ByteVector{0x01, 0, 0, 0, 0, 0xF0, 0x0D}));
  const ByteVector longest = writePayload(std::string(124, 'E'));
  // 124 digits are 62 bytes or 31 words; with the count byte and four zeros that makes 1 + 4 + 62
  // = 67.
  ASSERT_EQ(longest.size(), 67u);
  EXPECT_EQ(longest[0], 31);
  EXPECT_EQ(longest[66], 0xEE);
}

}  // namespace
}  // namespace kx20::macos
