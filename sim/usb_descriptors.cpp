#include "usb_descriptors.h"

#include <string_view>
#include <utility>

namespace kx20::sim {
namespace {

constexpr std::uint8_t kDescriptorDevice = 0x01;
constexpr std::uint8_t kDescriptorConfiguration = 0x02;
constexpr std::uint8_t kDescriptorString = 0x03;
constexpr std::uint8_t kDescriptorInterface = 0x04;
constexpr std::uint8_t kDescriptorEndpoint = 0x05;
constexpr std::uint8_t kDescriptorHid = 0x21;
constexpr std::uint8_t kDescriptorHidReport = 0x22;
constexpr std::uint8_t kTransferInterrupt = 0x03;

constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialNumberIndex = 3;
constexpr std::string_view kManufacturer = "KX20 Simulator";
constexpr std::string_view kProduct = "KX20 UHF RFID Reader";

std::uint8_t low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t high(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

ByteVector endpointDescriptor(std::uint8_t address) {
  return {7,
          kDescriptorEndpoint,
          address,
          kTransferInterrupt,
          low(kInterruptPacketSize),
          high(kInterruptPacketSize),
          kInterruptIntervalMs};
}

// Text as a USB string descriptor; our strings are ASCII, so UTF-16LE is a zero high byte.
ByteVector utf16Descriptor(std::string_view text) {
  ByteVector descriptor{static_cast<std::uint8_t>(2 + 2 * text.size()), kDescriptorString};
  for (const char c : text) {
    descriptor.push_back(static_cast<std::uint8_t>(c));
    descriptor.push_back(0);
  }
  return descriptor;
}

void append(ByteVector& to, const ByteVector& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

ByteVector deviceDescriptor(const UsbLook& look) {
  return {18,
          kDescriptorDevice,
          0x00,
          0x02,  // USB 2.0
          0x00,
          0x00,
          0x00,  // class given by the interface
          kControlPacketSize,
          low(kUsbVendorId),
          high(kUsbVendorId),
          low(look.productId),
          high(look.productId),
          low(kUsbDeviceRelease),
          high(kUsbDeviceRelease),
          kManufacturerIndex,
          kProductIndex,
          look.serialNumber.empty() ? std::uint8_t{0} : kSerialNumberIndex,
          1};
}

ByteVector hidReportDescriptor(ReportDescriptorKind kind) {
  if (kind == ReportDescriptorKind::Keyboard) {
    return {
        0x05, 0x01,  // Usage Page (generic desktop)
        0x09, 0x06,  // Usage (keyboard)
        0xA1, 0x01,  // Collection (Application)
        0x05, 0x07,  //   Usage Page (keys)
        0x19, 0xE0,  //   Usage Minimum (left control)
        0x29, 0xE7,  //   Usage Maximum (right GUI)
        0x15, 0x00,  //   Logical Minimum 0
        0x25, 0x01,  //   Logical Maximum 1
        0x75, 0x01,  //   Report Size 1
        0x95, 0x08,  //   Report Count 8
        0x81, 0x02,  //   Input (modifier bits)
        0x95, 0x01,  //   Report Count 1
        0x75, 0x08,  //   Report Size 8
        0x81, 0x01,  //   Input (reserved byte)
        0x95, 0x05,  //   Report Count 5
        0x75, 0x01,  //   Report Size 1
        0x05, 0x08,  //   Usage Page (LEDs)
        0x19, 0x01,  //   Usage Minimum 1
        0x29, 0x05,  //   Usage Maximum 5
        0x91, 0x02,  //   Output (LED bits)
        0x95, 0x01,  //   Report Count 1
        0x75, 0x03,  //   Report Size 3
        0x91, 0x01,  //   Output (padding)
        0x95, 0x06,  //   Report Count 6
        0x75, 0x08,  //   Report Size 8
        0x15, 0x00,  //   Logical Minimum 0
        0x25, 0x65,  //   Logical Maximum 101
        0x05, 0x07,  //   Usage Page (keys)
        0x19, 0x00,  //   Usage Minimum 0
        0x29, 0x65,  //   Usage Maximum 101
        0x81, 0x00,  //   Input (key codes, an array)
        0xC0,        // End Collection
    };
  }
  // The reader's: its vendor page, 64 bytes each way, no report IDs.
  ByteVector reader{0x06, low(kPrimaryUsagePage), high(kPrimaryUsagePage)};  // Usage Page (the reader's, 0xFF00)
  reader.insert(reader.end(), {0x09, 0x01, 0xA1, 0x01});                     // Usage 1, Collection (Application)
  for (const auto& [usage, mainItem] : {std::pair<std::uint8_t, std::uint8_t>{0x02, 0x81},     // Input
                                        std::pair<std::uint8_t, std::uint8_t>{0x03, 0x91}}) {  // Output
    const auto count = static_cast<std::uint8_t>(kUsbReportSize);
    reader.insert(reader.end(), {0x09, usage,       //   Usage
                                 0x15, 0x00,        //   Logical Minimum 0
                                 0x26, 0xFF, 0x00,  //   Logical Maximum 255
                                 0x75, 0x08,        //   Report Size 8
                                 0x95, count,       //   Report Count 64
                                 mainItem, 0x02});  //   Input or Output (Data, Variable, Absolute)
  }
  reader.push_back(0xC0);  // End Collection
  return reader;
}

ByteVector hidDescriptor(const UsbLook& look) {
  const auto reportLength = static_cast<std::uint16_t>(hidReportDescriptor(look.reportDescriptor).size());
  // HID 1.11, no country code, one report descriptor.
  return {9, kDescriptorHid, 0x11, 0x01, 0x00, 1, kDescriptorHidReport, low(reportLength), high(reportLength)};
}

ByteVector configurationDescriptor(const UsbLook& look) {
  const bool outEndpoint = look.output == OutputPath::Interrupt;
  const auto endpoints = static_cast<std::uint8_t>(outEndpoint ? 2 : 1);
  const ByteVector interface { 9, kDescriptorInterface, 0, 0, endpoints, kHidInterfaceClass, 0, 0, 0 };
  ByteVector block{9, kDescriptorConfiguration, 0, 0, 1, kConfigurationValue, 0, 0x80, 50};
  append(block, interface);
  append(block, hidDescriptor(look));
  append(block, endpointDescriptor(kInterruptInEndpoint));
  if (outEndpoint) {
    append(block, endpointDescriptor(kInterruptOutEndpoint));
  }
  const auto total = static_cast<std::uint16_t>(block.size());
  block[2] = low(total);
  block[3] = high(total);
  return block;
}

std::optional<ByteVector> stringDescriptor(const UsbLook& look, std::uint8_t index) {
  switch (index) {
    case 0:
      return ByteVector{4, kDescriptorString, 0x09, 0x04};  // English (United States)
    case kManufacturerIndex:
      return utf16Descriptor(kManufacturer);
    case kProductIndex:
      return utf16Descriptor(kProduct);
    case kSerialNumberIndex:
      if (look.serialNumber.empty()) {
        return std::nullopt;
      }
      return utf16Descriptor(look.serialNumber);
    default:
      return std::nullopt;
  }
}

}  // namespace kx20::sim
