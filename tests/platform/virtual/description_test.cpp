// Reading a virtual device's description into its properties.
#include <gtest/gtest.h>

#include "platform/virtual/virtual_description.h"

namespace {

using kx20::platform::parseDescription;
using kx20::platform::Properties;

struct DescriptionCase {
  const char* name;
  // Lines of key=value, separated by newlines.
  std::string text;
  std::optional<Properties> expected;  // none: malformed
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.name; }

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

// Comparing the optionals checks both whether the text was accepted and what it gave. One bad line
// makes the whole text malformed, and no properties are kept from the good lines before it.
TEST_P(DescriptionTest, Parses) { EXPECT_EQ(parseDescription(GetParam().text), GetParam().expected); }

// A value becomes a number when it is an optional minus and one to ten digits that fit a 32-bit
// int; otherwise it stays text. So 0000000042 gives 42, while the eleven digits of 00000000001
// stay text although their value is 1. A single final newline is allowed, but an empty line is
// not. Keys with an underscore, a space or a non-ASCII letter are refused. The lowest int is
// written as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Texts, DescriptionTest,
    ::testing::Values(
        DescriptionCase{"Empty", "", Properties{}},
        DescriptionCase{"TrailingNewline", "VendorID=6790\nProduct=KX20\n",
                        Properties{{"VendorID", 6790}, {"Product", std::string("KX20")}}},
        DescriptionCase{"LastLineWithoutNewline", "A=1\nB=2", Properties{{"A", 1}, {"B", 2}}},
        DescriptionCase{"LaterDuplicateWins", "A=1\nA=x\nB=2\nB=3", Properties{{"A", std::string("x")}, {"B", 3}}},
        DescriptionCase{"SplitAtFirstEquals",
                        "Key9=a=b\nE=", Properties{{"Key9", std::string("a=b")}, {"E", std::string()}}},
        DescriptionCase{"NumberLimits", "A=2147483647\nB=-2147483648\nC=0000000042\nD=-0",
                        Properties{{"A", 2147483647}, {"B", -2147483647 - 1}, {"C", 42}, {"D", 0}}},
        DescriptionCase{"NotNumbers", "A=2147483648\nB=+1\nC=00000000001\nD=-\nE=1 \nF=0x10\nG= 1",
                        Properties{{"A", std::string("2147483648")},
                                   {"B", std::string("+1")},
                                   {"C", std::string("00000000001")},
                                   {"D", std::string("-")},
                                   {"E", std::string("1 ")},
                                   {"F", std::string("0x10")},
                                   {"G", std::string(" 1")}}},
        DescriptionCase{"CarriageReturnStaysInTheValue", "A=1\r\n", Properties{{"A", std::string("1\r")}}},
        DescriptionCase{"EmptyLineInside", "A=1\n\nB=2", std::nullopt},
        DescriptionCase{"TwoFinalNewlines", "A=1\n\n", std::nullopt},
        DescriptionCase{"OnlyANewline", "\n", std::nullopt}, DescriptionCase{"NoEquals", "A=1\nB", std::nullopt},
        DescriptionCase{"EmptyKey", "=1", std::nullopt},
        DescriptionCase{"KeyWithUnderscore", "Max_Size=1", std::nullopt},
        DescriptionCase{"KeyWithSpace", "A =1", std::nullopt},
        DescriptionCase{"KeyNotAscii", "\xC3\xA9=1", std::nullopt}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

}  // namespace
