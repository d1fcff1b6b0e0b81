/*
 * Pins the exact bytes of the tool's output lines and how they reach a stream. A success line is a
 * fixed set of members followed by a suffix that brings its own leading comma, so an empty suffix
 * still leaves valid JSON. Error text is escaped on its way into the line, and writeLine then
 * delivers a finished line.
 */
#include "app/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/platform_name.h"

namespace kx20::app {
namespace {

TEST(SuccessLine, FixedMembersThenThePowerSuffix) {
  const std::string head = std::string("{\"ok\":true,\"platform\":\"") + host::platformName() +
                           "\",\"device\":\"000FA00102030BC0FF\",\"epc\":\"";
  // The result's own power of -1 never shows up: the suffix argument decides whether the line has
  // a power member.
  const macos::Result identified{"000FA00102030BC0FF", "", -1};
  EXPECT_EQ(successLine(identified, ""), head + "\",\"readOnly\":false,\"powerControl\":true}\n");
  const macos::Result read{"000FA00102030BC0FF", "3000ABCD", -1};
  EXPECT_EQ(successLine(read, powerMember(0)),
            head + "3000ABCD\",\"readOnly\":false,\"powerControl\":true,\"power\":0}\n");
  EXPECT_EQ(successLine(identified, powerErrorMember()),
            head + "\",\"readOnly\":false,\"powerControl\":true,\"powerError\":\"power_read_failed\"}\n");
  EXPECT_EQ(powerMember(30), ",\"power\":30");
}

TEST(ErrorLine, CodeAndUncertainty) {
  EXPECT_EQ(errorLine("invalid_request", false), "{\"ok\":false,\"error\":\"invalid_request\",\"uncertain\":false}\n");
  EXPECT_EQ(errorLine("write_failed", true), "{\"ok\":false,\"error\":\"write_failed\",\"uncertain\":true}\n");
}

TEST(ErrorLine, AnyMessageStaysOneValidJsonString) {
  EXPECT_EQ(jsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(jsonString("\n\r\t\b\f"), R"("\n\r\t\b\f")");
  EXPECT_EQ(jsonString(std::string("\x01\x1F\x7F", 3)), "\"\\u0001\\u001F\x7F\"");
  // The explicit length keeps the NUL byte; without it the string would be empty.
  EXPECT_EQ(jsonString(std::string("\0", 1)), R"("\u0000")");
  EXPECT_EQ(jsonString("std::bad_alloc"), "\"std::bad_alloc\"");
  const std::string line = errorLine("broken \"line\"\nhere", false);
  EXPECT_EQ(line, "{\"ok\":false,\"error\":\"broken \\\"line\\\"\\nhere\",\"uncertain\":false}\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(WriteLine, FlushesAndTellsWhetherTheStreamTookIt) {
  std::FILE* const out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(writeLine(out, "x\n"));
  // Flushed: the file holds the line before the stream is closed.
  char text[8] = {};
  // Reading through the descriptor bypasses the stream's buffer, so both bytes are seen only if
  // they were flushed.
  EXPECT_EQ(::pread(::fileno(out), text, sizeof text, 0), 2);
  EXPECT_STREQ(text, "x\n");
  std::fclose(out);
  // A device that takes nothing, as a full disk or a closed pipe.
  std::FILE* const full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Such a short line fits in the stream's buffer, so the failure may surface only at the flush,
  // whose result has to count.
  EXPECT_FALSE(writeLine(full, "y\n"));
  std::fclose(full);
}

}  // namespace
}  // namespace kx20::app
