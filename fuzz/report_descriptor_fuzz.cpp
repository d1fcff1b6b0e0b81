// Any bytes as a HID report descriptor. Beyond not crashing, the summary may
// only claim what items in the bytes can have said.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "check.h"
#include "platform/descriptor/report_descriptor.h"

namespace {

// Whether any byte could be the prefix of an item with this key (data-size bits ignored).
bool mayHoldItem(std::span<const std::uint8_t> bytes, std::uint8_t key) {
  return std::any_of(bytes.begin(), bytes.end(), [key](std::uint8_t b) { return (b & 0xFC) == key; });
}

constexpr std::uint8_t kInputKey = 0x80;
constexpr std::uint8_t kOutputKey = 0x90;
constexpr std::uint8_t kCollectionKey = 0xA0;
constexpr std::uint8_t kReportIdKey = 0x84;
constexpr std::uint32_t kLargestSize = std::numeric_limits<std::int32_t>::max();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto summary = kx20::platform::parseReportDescriptor(bytes);
  if (size > kx20::platform::kMaxReportDescriptorSize) {
    check(!summary, "a descriptor above the kernel's limit is refused");
    return 0;
  }
  if (!summary) {
    return 0;
  }
  check(summary->maxInputReportSize <= kLargestSize && summary->maxOutputReportSize <= kLargestSize,
        "report sizes fit a signed 32-bit property");
  check(summary->maxInputReportSize == 0 || mayHoldItem(bytes, kInputKey), "an input size needs an Input item");
  check(summary->maxOutputReportSize == 0 || mayHoldItem(bytes, kOutputKey), "an output size needs an Output item");
  check(!summary->primaryUsagePage || mayHoldItem(bytes, kCollectionKey), "a primary page needs a Collection item");
  check(!summary->numberedReports || mayHoldItem(bytes, kReportIdKey), "numbered reports need a Report ID item");
  return 0;
}
