// What the simulated reader tells a USB host about itself: a full-speed HID
// device with one vendor-page interface, 64-byte input and output reports on
// interrupt endpoints 0x81 (IN) and 0x01 (OUT).
#pragma once

#include <cstdint>
#include <optional>

#include "common/byte_vector.h"

namespace kx20::sim {

inline constexpr std::uint16_t kUsbVendorId = 0x1A86;
inline constexpr std::uint16_t kUsbProductId = 0xE010;
inline constexpr std::uint16_t kUsbDeviceRelease = 0x0100;
inline constexpr std::uint8_t kInterruptInEndpoint = 0x81;
inline constexpr std::uint8_t kInterruptOutEndpoint = 0x01;
inline constexpr std::uint16_t kInterruptPacketSize = 64;
inline constexpr std::uint8_t kInterruptIntervalMs = 1;
inline constexpr std::uint8_t kControlPacketSize = 64;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kHidInterfaceClass = 0x03;
// Both directions carry reports of this size, without report IDs.
inline constexpr std::size_t kUsbReportSize = 64;

ByteVector deviceDescriptor();
// Configuration, interface, HID and both endpoint descriptors, as one block.
ByteVector configurationDescriptor();
// The HID class descriptor of the interface (type 0x21).
ByteVector hidDescriptor();
ByteVector hidReportDescriptor();
// String descriptor `index` (0 = the language list), or none when there is no such string.
std::optional<ByteVector> stringDescriptor(std::uint8_t index);

}  // namespace kx20::sim
