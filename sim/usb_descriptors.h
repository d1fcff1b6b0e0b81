// What the simulated reader tells a USB host about itself: a full-speed HID
// device with one interface, 64-byte input and output reports on interrupt
// endpoints 0x81 (IN) and 0x01 (OUT). By default it is a KX20; another product
// id or report descriptor makes a look-alike of the same maker, which a host
// must tell from a reader. Without the OUT endpoint the host sends each output
// report as a SET_REPORT request on endpoint 0, which the host then waits for
// (QEMU completes an interrupt OUT transfer at once, whatever the device does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_vector.h"
#include "common/reader_ids.h"

namespace kx20::sim {

// The reader's USB identity, as the tool matches it.
inline constexpr auto kUsbVendorId = static_cast<std::uint16_t>(kVendorId);
inline constexpr auto kUsbProductId = static_cast<std::uint16_t>(kProductId);
inline constexpr std::uint16_t kUsbDeviceRelease = 0x0100;
inline constexpr std::uint8_t kInterruptInEndpoint = 0x81;
inline constexpr std::uint8_t kInterruptOutEndpoint = 0x01;
inline constexpr std::uint16_t kInterruptPacketSize = 64;
inline constexpr std::uint8_t kInterruptIntervalMs = 1;
inline constexpr std::uint8_t kControlPacketSize = 64;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kHidInterfaceClass = 0x03;
// Both directions of the reader carry reports of this size, without report IDs.
inline constexpr std::size_t kUsbReportSize = 64;

// How output reports reach the device.
enum class OutputPath {
  Interrupt,  // the interrupt OUT endpoint 0x01
  Control,    // SET_REPORT requests on endpoint 0: the device has no OUT endpoint
};

enum class ReportDescriptorKind {
  Reader,    // the vendor page 0xFF00, 64-byte reports both ways
  Keyboard,  // a boot keyboard's: the generic desktop page, 8 bytes in, 1 out
};

struct UsbLook {
  std::uint16_t productId = kUsbProductId;
  ReportDescriptorKind reportDescriptor = ReportDescriptorKind::Reader;
  std::string serialNumber;  // empty: the device has no serial number string
  OutputPath output = OutputPath::Interrupt;
};

ByteVector deviceDescriptor(const UsbLook& look);
// Configuration, interface, HID and endpoint descriptors, as one block.
ByteVector configurationDescriptor(const UsbLook& look);
// The HID class descriptor of the interface (type 0x21).
ByteVector hidDescriptor(const UsbLook& look);
ByteVector hidReportDescriptor(ReportDescriptorKind kind);
// String descriptor `index` (0 = the language list), or none when there is no such string.
std::optional<ByteVector> stringDescriptor(const UsbLook& look, std::uint8_t index);

}  // namespace kx20::sim
