// The descriptors the simulator's USB front gives a host, checked without one:
// a kernel that reads them must find the device the tool looks for, or, for a
// look-alike, exactly the one property that tells it apart.
#include "usb_descriptors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/descriptor/report_descriptor.h"

namespace kx20::sim {
namespace {

std::uint16_t little16(const ByteVector& bytes, std::size_t at) {
  // Multi-byte fields in USB descriptors have the low byte first: 11 E0 reads as 0xE011. Both at
  // and at + 1 must lie within bytes.
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// A string descriptor's text; ours are ASCII, so every high byte must be zero.
std::string textOf(const ByteVector& descriptor) {
  std::string text;
  // Two bytes of header, length and type, come before the text, which takes two bytes a character:
  // "LOOK-1" needs 2 + 12 = 14.
  for (std::size_t at = 2; at + 1 < descriptor.size(); at += 2) {
    EXPECT_EQ(descriptor[at + 1], 0);
    text.push_back(static_cast<char>(descriptor[at]));
  }
  return text;
}

struct ReportCase {
  const char* name;
  ReportDescriptorKind kind;
  std::uint32_t usagePage;
  std::size_t inputSize;
  std::size_t outputSize;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class UsbReportDescriptor : public ::testing::TestWithParam<ReportCase> {};

// Parsed by the tool's own parser, as it parses what the kernel read.
TEST_P(UsbReportDescriptor, YieldsThePropertiesTheToolMatchesOn) {
  const auto summary = platform::parseReportDescriptor(hidReportDescriptor(GetParam().kind));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->primaryUsagePage, GetParam().usagePage);
  EXPECT_EQ(summary->maxInputReportSize, GetParam().inputSize);
  EXPECT_EQ(summary->maxOutputReportSize, GetParam().outputSize);
  // Numbered reports would put an ID byte in front of the data.
  EXPECT_FALSE(summary->numberedReports);
}

// The reader shows the vendor-defined usage page 0xFF00 and the same size both ways. The keyboard
// shows page 0x0001, with 8 bytes in and 1 byte out.
INSTANTIATE_TEST_SUITE_P(Table, UsbReportDescriptor,
                         ::testing::Values(ReportCase{"Reader", ReportDescriptorKind::Reader, 0xFF00, kUsbReportSize,
                                                      kUsbReportSize},
                                           ReportCase{"Keyboard", ReportDescriptorKind::Keyboard, 0x0001, 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LookCase {
  const char* name;
  UsbLook look;
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class UsbLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(UsbLooks, DeviceNamesItsIdentityAndItsStringsExist) {
  const UsbLook& look = GetParam().look;
  const ByteVector device = deviceDescriptor(look);
  // Later lines index up to byte 16, so a wrong size has to end the test here.
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[0], 18);
  EXPECT_EQ(little16(device, 8), kUsbVendorId);
  EXPECT_EQ(little16(device, 10), look.productId);
  EXPECT_LE(device[7], 64) << "control packet size";
  // Bytes 14 and 15 are the indexes of the manufacturer and product strings; index 0 would mean
  // that there is none.
  for (const std::uint8_t index : {device[14], device[15]}) {
    ASSERT_NE(index, 0);
    const auto text = stringDescriptor(look, index);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->at(0), text->size());
    EXPECT_EQ(text->at(1), 0x03);
    EXPECT_GT(text->size(), 2u);
  }
  // The kernel reads the serial string into the HID device's uniq, where the tool finds it.
  const std::uint8_t serialIndex = device[16];
  // Without a serial number the index must be 0 and string 3 must not exist, so that a host is not
  // sent to a string it cannot get.
  if (look.serialNumber.empty()) {
    EXPECT_EQ(serialIndex, 0);
  } else {
    ASSERT_NE(serialIndex, 0);
    const auto serial = stringDescriptor(look, serialIndex);
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(serial->at(0), serial->size());
    EXPECT_EQ(textOf(*serial), look.serialNumber);
  }
  EXPECT_TRUE(stringDescriptor(look, 0).has_value()) << "the language list";
  EXPECT_FALSE(stringDescriptor(look, 9).has_value());
  EXPECT_EQ(stringDescriptor(look, 3).has_value(), !look.serialNumber.empty());
}

// The OUT endpoint only when output reports travel on it.
TEST_P(UsbLooks, ConfigurationHoldsOneHidInterfaceWithItsInterruptEndpoints) {
  const UsbLook& look = GetParam().look;
  const bool outEndpoint = look.output == OutputPath::Interrupt;
  // The addresses the block must hold, which also set the endpoint count the interface has to
  // state: two with the OUT endpoint, otherwise one.
  std::vector<std::uint8_t> addresses{kInterruptInEndpoint};
  if (outEndpoint) {
    addresses.push_back(kInterruptOutEndpoint);
  }
  const ByteVector block = configurationDescriptor(look);
  ASSERT_GE(block.size(), 9u);
  // A host uses this length to read the whole block at once, so it covers all the descriptors in
  // it, not just the first 9 bytes.
  EXPECT_EQ(little16(block, 2), block.size());  // wTotalLength

  std::map<std::uint8_t, ByteVector> endpoints;
  int interfaces = 0;
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t length = block[at];
    // Each descriptor starts with its length and type. A length of 0 would never move the walk on,
    // and one of 1 would leave no type to read in item[1].
    ASSERT_GE(length, 2u);
    ASSERT_LE(at + length, block.size());
    const ByteVector item(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + length));
    switch (item[1]) {
      case 0x04:
        ++interfaces;
        EXPECT_EQ(item[4], addresses.size()) << "endpoints of the interface";
        EXPECT_EQ(item[5], kHidInterfaceClass);
        break;
      case 0x21:
        EXPECT_EQ(item[6], 0x22) << "a report descriptor follows";
        // A host reads as many bytes of the report descriptor as are announced here, so the figure
        // must follow the chosen kind.
        EXPECT_EQ(little16(item, 7), hidReportDescriptor(look.reportDescriptor).size());
        break;
      case 0x05:
        endpoints[item[2]] = item;
        break;
      // The configuration descriptor at the front of the block lands here; its total length was
      // checked above.
      default:
        break;
    }
    at += length;
  }
  EXPECT_EQ(interfaces, 1);
  ASSERT_EQ(endpoints.size(), addresses.size());
  for (const std::uint8_t address : addresses) {
    // Checked first because operator[] on the map would add an empty entry for a missing address.
    // int{} makes the address print as a number, not as a character.
    ASSERT_TRUE(endpoints.contains(address)) << int{address};
    const ByteVector& endpoint = endpoints[address];
    EXPECT_EQ(endpoint[3], 0x03) << "interrupt transfers";
    // Full speed: at most 64 bytes a packet, and a non-zero polling interval.
    EXPECT_EQ(little16(endpoint, 4), 64);
    EXPECT_NE(endpoint[6], 0);
  }
}

// With OutputPath::Control, as in the last case, the interface must list a single endpoint, the IN
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbLooks,
    ::testing::Values(LookCase{"Reader", UsbLook{}},
                      LookCase{"ReaderWithSerial", UsbLook{kUsbProductId, ReportDescriptorKind::Reader, "KX20-A0042"}},
                      LookCase{"OtherProduct", UsbLook{0xE011, ReportDescriptorKind::Reader, "LOOK-1"}},
                      LookCase{"Keyboard", UsbLook{kUsbProductId, ReportDescriptorKind::Keyboard, ""}},
                      LookCase{"ReaderWithoutOutEndpoint",
                               UsbLook{kUsbProductId, ReportDescriptorKind::Reader, "", OutputPath::Control}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::sim
