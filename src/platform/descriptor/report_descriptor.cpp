#include "platform/descriptor/report_descriptor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace kx20::platform {
namespace {

// Item keys: the prefix byte without its two data-size bits.
enum class ItemKey : std::uint8_t {
  UsagePage = 0x04,
  ReportSize = 0x74,
  ReportId = 0x84,
  ReportCount = 0x94,
  Push = 0xA4,
  Pop = 0xB4,
  Input = 0x80,
  Output = 0x90,
  Collection = 0xA0,
  EndCollection = 0xC0,
};

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint32_t kMaxReportId = 255;
// Sizes end up as 32-bit signed properties; a hostile descriptor saturates here.
constexpr std::uint64_t kMaxReportBits = std::uint64_t{std::numeric_limits<std::int32_t>::max()} * 8;

struct GlobalState {
  std::uint32_t usagePage = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;  // 0: the unnumbered report
};

struct ShortItem {
  std::uint8_t key;
  std::uint32_t data;
};

// Bit totals per report ID for one report type.
class ReportLengths {
 public:
  void addField(std::uint32_t reportId, std::uint64_t bits) {
    // A numbered report starts with its ID byte.
    auto [entry, inserted] = bitsById.try_emplace(reportId, reportId == 0 ? 0 : 8);
    entry->second = saturatingAdd(entry->second, bits);
  }

  std::uint32_t longestInBytes() const {
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : bitsById) {
      longest = std::max(longest, bits);
    }
    return static_cast<std::uint32_t>((longest + 7) / 8);
  }

 private:
  static std::uint64_t saturatingAdd(std::uint64_t total, std::uint64_t bits) {
    return bits >= kMaxReportBits - total ? kMaxReportBits : total + bits;
  }

  std::map<std::uint32_t, std::uint64_t> bitsById;
};

class DescriptorParser {
 public:
  explicit DescriptorParser(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

  std::optional<ReportDescriptorSummary> parse() {
    if (bytes.size() > kMaxReportDescriptorSize) {
      return std::nullopt;
    }
    while (offset < bytes.size()) {
      if (bytes[offset] == kLongItemPrefix) {
        if (!skipLongItem()) {
          break;
        }
        continue;
      }
      const auto item = nextShortItem();
      if (!item) {
        break;
      }
      if (!apply(*item)) {
        return std::nullopt;
      }
    }
    summary.maxInputReportSize = input.longestInBytes();
    summary.maxOutputReportSize = output.longestInBytes();
    return summary;
  }

 private:
  // Long items carry nothing we use. False when the descriptor ends inside one.
  bool skipLongItem() {
    if (bytes.size() - offset < 3) {
      return false;
    }
    const std::size_t itemLength = 3 + std::size_t{bytes[offset + 1]};
    if (bytes.size() - offset < itemLength) {
      return false;
    }
    offset += itemLength;
    return true;
  }

  // None when the descriptor ends inside the item.
  std::optional<ShortItem> nextShortItem() {
    static constexpr std::size_t dataLengthByCode[] = {0, 1, 2, 4};
    const std::uint8_t prefix = bytes[offset];
    const std::size_t dataLength = dataLengthByCode[prefix & 0x03];
    if (bytes.size() - offset - 1 < dataLength) {
      return std::nullopt;
    }
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
      data |= std::uint32_t{bytes[offset + 1 + i]} << (8 * i);
    }
    offset += 1 + dataLength;
    return ShortItem{static_cast<std::uint8_t>(prefix & 0xFC), data};
  }

  // False when the item makes the descriptor malformed.
  bool apply(const ShortItem& item) {
    switch (static_cast<ItemKey>(item.key)) {
      case ItemKey::UsagePage:
        global.usagePage = item.data;
        return true;
      case ItemKey::ReportSize:
        global.reportSize = item.data;
        return true;
      case ItemKey::ReportCount:
        global.reportCount = item.data;
        return true;
      case ItemKey::ReportId:
        if (item.data == 0 || item.data > kMaxReportId) {
          return false;
        }
        global.reportId = item.data;
        summary.numberedReports = true;
        return true;
      case ItemKey::Push:
        savedGlobals.push_back(global);
        return true;
      case ItemKey::Pop:
        if (savedGlobals.empty()) {
          return false;
        }
        global = savedGlobals.back();
        savedGlobals.pop_back();
        return true;
      case ItemKey::Input:
        input.addField(global.reportId, fieldBits());
        return true;
      case ItemKey::Output:
        output.addField(global.reportId, fieldBits());
        return true;
      case ItemKey::Collection:
        if (collectionDepth == 0 && !summary.primaryUsagePage) {
          summary.primaryUsagePage = global.usagePage;
        }
        ++collectionDepth;
        return true;
      case ItemKey::EndCollection:
        if (collectionDepth == 0) {
          return false;
        }
        --collectionDepth;
        return true;
    }
    return true;  // every other item leaves the sizes and the page alone
  }

  std::uint64_t fieldBits() const { return std::uint64_t{global.reportSize} * global.reportCount; }

  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  GlobalState global;
  std::vector<GlobalState> savedGlobals;
  std::size_t collectionDepth = 0;
  ReportLengths input;
  ReportLengths output;
  ReportDescriptorSummary summary;
};

}  // namespace

std::optional<ReportDescriptorSummary> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  return DescriptorParser(descriptor).parse();
}

}  // namespace kx20::platform
