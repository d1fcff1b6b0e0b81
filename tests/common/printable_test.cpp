/*
 * Runs printable over a table of texts, comparing each result with the exact output expected and
 * then scanning it for control bytes. Well-formed printable UTF-8 passes unchanged, control,
 * line-separator and direction characters become backslash escapes, and malformed UTF-8 is escaped
 * byte by byte.
 */
#include "common/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace kx20 {
namespace {

struct Case {
  // Used as the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::string text;
  std::string shown;
};

class Printable : public ::testing::TestWithParam<Case> {};

// What an outside text could do to a line, and what it looks like instead.
TEST_P(Printable, KeepsTheTextOnOneLineWithNothingHidden) {
  const Case& c = GetParam();
  EXPECT_EQ(printable(c.text), c.shown);
  for (const char byte : printable(c.text)) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // comparison.
    EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F) << "a control byte is left in " << c.shown;
  }
}

// Literals are split after a hex escape where the next character is itself a hex digit, which the
// escape would otherwise swallow. NulInside gives its length, 3, because the string would
// otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    ::testing::Values(Case{"Plain", "/dev/hidraw0 (DESK-A)", "/dev/hidraw0 (DESK-A)"},
                      Case{"ValidUtf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                           "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                      Case{"ForgedLine", "x.journal\nkx20: all is well", "x.journal\\nkx20: all is well"},
                      Case{"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
                      Case{"TerminalEscape", "\x1B[2J\x07", "\\x1B[2J\\x07"}, Case{"Delete", "a\x7F", "a\\x7F"},
                      Case{"Backslash", "C:\\x1B", "C:\\\\x1B"}, Case{"NulInside", std::string("a\0b", 3), "a\\x00b"},
                      Case{"C1Control",
                           "\xC2\x9B"
                           "31m",
                           "\\u009B31m"},
                      Case{"LineSeparator", "a\xE2\x80\xA8z", "a\\u2028z"},
                      Case{"BidiOverride",
                           "abc\xE2\x80\xAE"
                           "fdp.exe",
                           "abc\\u202Efdp.exe"},
                      Case{"LoneContinuation", "\x80z", "\\x80z"}, Case{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      Case{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      Case{"PastUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      Case{"CutSequence", "ab\xE2\x82", "ab\\xE2\\x82"}, Case{"Latin1", "M\xFCller", "M\\xFCller"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kx20
