/*
 * Checks hexText on a known identity, a pair of bytes, empty input and every single-byte value.
 */
#include "common/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/reader_fixtures.h"

namespace kx20 {
namespace {

TEST(HexText, RendersTwoUppercaseDigitsPerByteZeroFilled) {
  EXPECT_EQ(hexText(testsupport::kIdentityBytes.data(), testsupport::kIdentityBytes.size()), testsupport::kIdentity);
  const std::uint8_t pair[] = {0x0A, 0xFF};
  EXPECT_EQ(hexText(pair, 2), "0AFF");
  EXPECT_EQ(hexText(nullptr, 0), "");
}

TEST(HexText, CoversEveryByteValue) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    const std::string text = hexText(&byte, 1);
    ASSERT_EQ(text.size(), 2u);
    // Parsing back proves the value but would accept lowercase digits too, so the digit set is
    // checked separately.
    EXPECT_EQ(std::stoi(text, nullptr, 16), value);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kx20
