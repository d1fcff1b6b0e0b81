#include <gtest/gtest.h>

#include <string>

#include "reader_fixture.h"
#include "support/outcome.h"
#include "transport/reader.h"

namespace kx20::readertest {
namespace {

using testsupport::Outcome;
using testsupport::outcomeOf;
using testsupport::returned;

// Whether a Reader opens, or the failure.
Outcome connecting(bool debug = false) {
  return outcomeOf([&] { const Reader reader(debug); });
}

std::string description(const std::string& inputSizeLine, const std::string& outputSizeLine) {
  return "VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\n" + inputSizeLine + outputSizeLine;
}

TEST_F(ReaderTest, NoReaderIsDisconnected) { EXPECT_EQ(connecting(), ErrorCode::Disconnected); }

TEST_F(ReaderTest, NonMatchingDevicesAreNotReaders) {
  addDevice("other-vendor", described("VendorID=1\nProductID=57360\nPrimaryUsagePage=65280\n"));
  addDevice("other-page", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  addDevice("page-as-text", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=ff00\n"));
  EXPECT_EQ(connecting(), ErrorCode::Disconnected);
  for (const auto& device : devices_) {
    EXPECT_TRUE(device->messages('O').empty());
  }
}

TEST_F(ReaderTest, TwoReadersOpenNeither) {
  VirtualDevice& first = addDevice("a");
  VirtualDevice& second = addDevice("b");
  EXPECT_EQ(connecting(), ErrorCode::MultipleReaders);
  EXPECT_TRUE(first.messages('O').empty());
  EXPECT_TRUE(second.messages('O').empty());
}

// A device that macOS leaves open after a refused open (another program seized it) is closed.
TEST_F(ReaderTest, RefusedOpenPrintsItsStatus) {
  VirtualDevice& device = addDevice("kx20", refusingOpen(0xE00002C5));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connecting(), ErrorCode::HidOpenFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "IOHIDDeviceOpen status=0xe00002c5\n");
  EXPECT_TRUE(device.waitForMessages('C', 1));
}

TEST_F(ReaderTest, OpensWithoutOptionsAndClosesOnDestruction) {
  VirtualDevice& device = addDevice("kx20");
  ::testing::internal::CaptureStderr();
  {
    const Reader reader(false);
    ASSERT_EQ(device.messages('O').size(), 1u);
    EXPECT_EQ(device.messages('O')[0].options(), 0u);
    EXPECT_TRUE(device.messages('C').empty());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KX20 HID input=64 output=64\n");
  EXPECT_TRUE(device.waitForMessages('C', 1));
  EXPECT_TRUE(device.waitForOpenConnections(0));
}

struct SizeCase {
  std::string name;
  std::string inputLine;
  std::string outputLine;
  Outcome outcome;
  std::string stderrText;
};

class InputReportSize : public ReaderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(InputReportSize, Outcome) {
  const SizeCase& c = GetParam();
  VirtualDevice& device = addDevice("kx20", described(description(c.inputLine, c.outputLine)));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connecting(), c.outcome);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
  // Opened on every one of these paths, so closed on every one too.
  EXPECT_TRUE(device.waitForMessages('C', 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputReportSize,
    ::testing::Values(SizeCase{"Absent", "", "MaxOutputReportSize=64\n", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"NotANumber", "MaxInputReportSize=big\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"Zero", "MaxInputReportSize=0\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"Negative", "MaxInputReportSize=-64\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"TooLarge", "MaxInputReportSize=4097\n", "", ErrorCode::InvalidHidDescriptor, ""},
                      SizeCase{"One", "MaxInputReportSize=1\n", "MaxOutputReportSize=64\n", returned(),
                               "KX20 HID input=1 output=64\n"},
                      SizeCase{"Largest", "MaxInputReportSize=4096\n", "MaxOutputReportSize=8\n", returned(),
                               "KX20 HID input=4096 output=8\n"},
                      SizeCase{"OutputAbsent", "MaxInputReportSize=64\n", "", returned(),
                               "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputNotANumber", "MaxInputReportSize=64\n", "MaxOutputReportSize=x\n", returned(),
                               "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputOutOfRangeShown", "MaxInputReportSize=64\n", "MaxOutputReportSize=7\n",
                               returned(), "KX20 HID input=64 output=7\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kx20::readertest
