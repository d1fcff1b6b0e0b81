#include "app/report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/platform_name.h"

namespace kx20::app {
namespace {

TEST(SuccessLine, FixedMembersThenThePowerSuffix) {
  const std::string head = std::string("{\"ok\":true,\"platform\":\"") + host::platformName() +
                           "\",\"device\":\"000FA00102030BC0FF\",\"epc\":\"";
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
  EXPECT_EQ(jsonString(std::string("\0", 1)), R"("\u0000")");
  EXPECT_EQ(jsonString("std::bad_alloc"), "\"std::bad_alloc\"");
  const std::string line = errorLine("broken \"line\"\nhere", false);
  EXPECT_EQ(line, "{\"ok\":false,\"error\":\"broken \\\"line\\\"\\nhere\",\"uncertain\":false}\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(WriteLine, FlushesAndTellsWhetherTheStreamTookIt) {
  std::ostringstream out;
  EXPECT_TRUE(writeLine(out, "x\n"));
  EXPECT_EQ(out.str(), "x\n");
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(writeLine(out, "y\n"));
}

}  // namespace
}  // namespace kx20::app
