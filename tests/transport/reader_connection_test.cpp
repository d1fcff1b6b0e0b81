#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "reader_fixture.h"
#include "transport/reader.h"

namespace kx20::readertest {
namespace {

std::string connectError(bool debug = false) {
  try {
    const Reader reader(debug);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

std::string description(const std::string& inputSizeLine, const std::string& outputSizeLine) {
  return "VendorID=6790\nProductID=57360\nPrimaryUsagePage=65280\n" + inputSizeLine + outputSizeLine;
}

TEST_F(ReaderTest, NoReaderIsDisconnected) { EXPECT_EQ(connectError(), "disconnected"); }

TEST_F(ReaderTest, NonMatchingDevicesAreNotReaders) {
  addDevice("other-vendor", described("VendorID=1\nProductID=57360\nPrimaryUsagePage=65280\n"));
  addDevice("other-page", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=1\n"));
  addDevice("page-as-text", described("VendorID=6790\nProductID=57360\nPrimaryUsagePage=ff00\n"));
  EXPECT_EQ(connectError(), "disconnected");
  for (const auto& device : devices_) {
    EXPECT_TRUE(device->messages('O').empty());
  }
}

TEST_F(ReaderTest, TwoReadersOpenNeither) {
  VirtualDevice& first = addDevice("a");
  VirtualDevice& second = addDevice("b");
  EXPECT_EQ(connectError(), "multiple_readers");
  EXPECT_TRUE(first.messages('O').empty());
  EXPECT_TRUE(second.messages('O').empty());
}

TEST_F(ReaderTest, RefusedOpenPrintsItsStatus) {
  VirtualDevice& device = addDevice("kx20", refusingOpen(0xE00002C5));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connectError(), "hid_open_failed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "IOHIDDeviceOpen status=0xe00002c5\n");
  EXPECT_TRUE(device.messages('C').empty());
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
  std::string error;  // empty: connects
  std::string stderrText;
};

class InputReportSize : public ReaderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(InputReportSize, Outcome) {
  const SizeCase& c = GetParam();
  VirtualDevice& device = addDevice("kx20", described(description(c.inputLine, c.outputLine)));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(connectError(), c.error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
  // Opened on every one of these paths, so closed on every one too.
  EXPECT_TRUE(device.waitForMessages('C', 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputReportSize,
    ::testing::Values(SizeCase{"Absent", "", "MaxOutputReportSize=64\n", "invalid_hid_descriptor", ""},
                      SizeCase{"NotANumber", "MaxInputReportSize=big\n", "", "invalid_hid_descriptor", ""},
                      SizeCase{"Zero", "MaxInputReportSize=0\n", "", "invalid_hid_descriptor", ""},
                      SizeCase{"Negative", "MaxInputReportSize=-64\n", "", "invalid_hid_descriptor", ""},
                      SizeCase{"TooLarge", "MaxInputReportSize=4097\n", "", "invalid_hid_descriptor", ""},
                      SizeCase{"One", "MaxInputReportSize=1\n", "MaxOutputReportSize=64\n", "",
                               "KX20 HID input=1 output=64\n"},
                      SizeCase{"Largest", "MaxInputReportSize=4096\n", "MaxOutputReportSize=8\n", "",
                               "KX20 HID input=4096 output=8\n"},
                      SizeCase{"OutputAbsent", "MaxInputReportSize=64\n", "", "", "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputNotANumber", "MaxInputReportSize=64\n", "MaxOutputReportSize=x\n", "",
                               "KX20 HID input=64 output=0\n"},
                      SizeCase{"OutputOutOfRangeShown", "MaxInputReportSize=64\n", "MaxOutputReportSize=7\n", "",
                               "KX20 HID input=64 output=7\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kx20::readertest
