// The descriptors the simulator's USB front gives a host, checked without one:
// a kernel that reads them must find the device the tool looks for.
#include "usb_descriptors.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/descriptor/report_descriptor.h"

namespace kx20::sim {
namespace {

std::uint16_t little16(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(UsbDescriptors, ReportDescriptorYieldsThePropertiesTheToolMatches) {
  const ByteVector descriptor = hidReportDescriptor();
  const auto summary = platform::parseReportDescriptor(descriptor);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->primaryUsagePage, 0xFF00u);
  EXPECT_EQ(summary->maxInputReportSize, kUsbReportSize);
  EXPECT_EQ(summary->maxOutputReportSize, kUsbReportSize);
  EXPECT_FALSE(summary->numberedReports);
}

TEST(UsbDescriptors, ConfigurationHoldsOneHidInterfaceWithBothInterruptEndpoints) {
  const ByteVector block = configurationDescriptor();
  ASSERT_GE(block.size(), 9u);
  EXPECT_EQ(little16(block, 2), block.size());  // wTotalLength

  std::map<std::uint8_t, ByteVector> endpoints;
  int interfaces = 0;
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t length = block[at];
    ASSERT_GE(length, 2u);
    ASSERT_LE(at + length, block.size());
    const ByteVector item(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + length));
    switch (item[1]) {
      case 0x04:
        ++interfaces;
        EXPECT_EQ(item[4], 2) << "endpoints of the interface";
        EXPECT_EQ(item[5], kHidInterfaceClass);
        break;
      case 0x21:
        EXPECT_EQ(item[6], 0x22) << "a report descriptor follows";
        EXPECT_EQ(little16(item, 7), hidReportDescriptor().size());
        break;
      case 0x05:
        endpoints[item[2]] = item;
        break;
      default:
        break;
    }
    at += length;
  }
  EXPECT_EQ(interfaces, 1);
  ASSERT_EQ(endpoints.size(), 2u);
  for (const std::uint8_t address : {kInterruptInEndpoint, kInterruptOutEndpoint}) {
    ASSERT_TRUE(endpoints.contains(address)) << int{address};
    const ByteVector& endpoint = endpoints[address];
    EXPECT_EQ(endpoint[3], 0x03) << "interrupt transfers";
    // Full speed: at most 64 bytes a packet, and a non-zero polling interval.
    EXPECT_EQ(little16(endpoint, 4), 64);
    EXPECT_NE(endpoint[6], 0);
  }
}

TEST(UsbDescriptors, DeviceNamesTheReaderAndItsStringsExist) {
  const ByteVector device = deviceDescriptor();
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[0], 18);
  EXPECT_EQ(little16(device, 8), kUsbVendorId);
  EXPECT_EQ(little16(device, 10), kUsbProductId);
  EXPECT_LE(device[7], 64) << "control packet size";
  for (const std::uint8_t index : {device[14], device[15]}) {
    ASSERT_NE(index, 0);
    const auto text = stringDescriptor(index);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->at(0), text->size());
    EXPECT_EQ(text->at(1), 0x03);
    EXPECT_GT(text->size(), 2u);
  }
  EXPECT_TRUE(stringDescriptor(0).has_value()) << "the language list";
  EXPECT_FALSE(stringDescriptor(9).has_value());
}

}  // namespace
}  // namespace kx20::sim
