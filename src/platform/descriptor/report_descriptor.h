// What a HID report descriptor says about a device's reports, reduced to the
// few numbers the HID Manager publishes as device properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kx20::platform {

// The kernel never hands out more than this many descriptor bytes.
inline constexpr std::size_t kMaxReportDescriptorSize = 4096;

struct ReportDescriptorSummary {
  // The usage page in effect at the first top-level collection; none without a collection.
  std::optional<std::uint32_t> primaryUsagePage;
  // The longest input and output report in bytes, report ID byte included; 0 when there is none.
  std::uint32_t maxInputReportSize = 0;
  std::uint32_t maxOutputReportSize = 0;
  // Reports carry a report ID byte first (the descriptor has Report ID items).
  bool numberedReports = false;
};

// None when the descriptor is malformed (unbalanced End Collection or Pop, a report ID of 0 or
// above 255, or more than kMaxReportDescriptorSize bytes). A truncated last item ends the parse.
std::optional<ReportDescriptorSummary> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace kx20::platform
