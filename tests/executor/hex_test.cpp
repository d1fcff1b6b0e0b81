/*
 * Pins the text form of bytes: two uppercase hexadecimal digits each, no separators, and an empty
 * string for no bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "executor/identify.h"
#include "support/reader_fixtures.h"

namespace kx20::macos {
namespace {

TEST(Hex, RendersTwoUppercaseDigitsPerByteZeroFilled) {
  EXPECT_EQ(hex(testsupport::kIdentityBytes.data(), testsupport::kIdentityBytes.size()), testsupport::kIdentity);
  const std::uint8_t pair[] = {0x0A, 0xFF};
  EXPECT_EQ(hex(pair, 2), "0AFF");
  EXPECT_EQ(hex(nullptr, 0), "");
}

TEST(Hex, CoversEveryByteValue) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    const std::string text = hex(&byte, 1);
    ASSERT_EQ(text.size(), 2u);
    // std::stoi takes lowercase digits as well, so this proves only the value; the check after it
    // holds the text to uppercase.
    EXPECT_EQ(std::stoi(text, nullptr, 16), value);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kx20::macos
