#include "platform/hidraw/hidraw_source.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "hid_api/stand_in_keys.h"
#include "platform/descriptor/report_descriptor.h"
#include "platform/hidraw/hidraw_connection.h"

namespace kx20::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNodePrefix = "hidraw";
// A uevent file is a few hundred bytes; anything this long is not one.
constexpr std::size_t kMaxUeventSize = 16384;

struct HidIdentity {
  std::uint32_t bus = 0;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
};

struct NodeEntry {
  unsigned long number = 0;
  std::string name;
  fs::path sysfsPath;
};

// At most maxBytes + 1 bytes, so that the caller can tell an oversized file; none when unreadable.
std::optional<std::string> readFilePrefix(const fs::path& path, std::size_t maxBytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::string content(maxBytes + 1, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (file.bad()) {
    return std::nullopt;
  }
  content.resize(static_cast<std::size_t>(file.gcount()));
  return content;
}

std::map<std::string, std::string> parseUevent(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return values;
}

std::optional<std::uint32_t> parseDecimalField(std::string_view field) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc{} || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> parseHexField(std::string_view field) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (field.empty() || error != std::errc{} || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// HID_ID is bus:vendor:product in hexadecimal, e.g. 0003:00001A86:0000E010.
std::optional<HidIdentity> parseHidId(std::string_view text) {
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const auto bus = parseHexField(text.substr(0, first));
  const auto vendor = parseHexField(text.substr(first + 1, second - first - 1));
  const auto product = parseHexField(text.substr(second + 1));
  if (!bus || !vendor || !product) {
    return std::nullopt;
  }
  return HidIdentity{*bus, *vendor, *product};
}

std::optional<unsigned long> nodeNumber(std::string_view name) {
  if (!name.starts_with(kNodePrefix) || name.size() == kNodePrefix.size()) {
    return std::nullopt;
  }
  const auto digits = name.substr(kNodePrefix.size());
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

std::vector<NodeEntry> listNodes(const fs::path& classDirectory) {
  std::vector<NodeEntry> nodes;
  std::error_code error;
  for (fs::directory_iterator it(classDirectory, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (const auto number = nodeNumber(name)) {
      nodes.push_back(NodeEntry{*number, name, it->path()});
    }
  }
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return nodes;
}

void addDescriptorProperties(const ReportDescriptorSummary& summary, HidrawNode& node) {
  auto& properties = node.properties;
  if (summary.primaryUsagePage) {
    properties[kIOHIDPrimaryUsagePageKey] = static_cast<std::int32_t>(*summary.primaryUsagePage);
  }
  properties[kIOHIDMaxInputReportSizeKey] = static_cast<std::int32_t>(summary.maxInputReportSize);
  properties[kIOHIDMaxOutputReportSizeKey] = static_cast<std::int32_t>(summary.maxOutputReportSize);
  node.numberedReports = summary.numberedReports;
}

void addTextProperty(const std::map<std::string, std::string>& uevent, const std::string& ueventKey,
                     const char* propertyKey, Properties& properties) {
  const auto found = uevent.find(ueventKey);
  if (found != uevent.end() && !found->second.empty()) {
    properties[propertyKey] = found->second;
  }
}

// The USB device a HID device belongs to is named BUS-PORT[.PORT...] in sysfs
// (1-1.2: bus 1, port 2 of the hub on port 1), where the node's class entry
// leads: .../1-1.2/1-1.2:1.0/HID/hidraw/hidrawN, told by one link, without
// resolving the path. Its location is written as macOS writes one: the bus in
// the top byte, then one hexadecimal digit per port.
std::optional<std::int32_t> usbLocation(const fs::path& classEntry) {
  std::error_code error;
  const fs::path node = fs::read_symlink(classEntry, error);
  if (error) {
    return std::nullopt;
  }
  const std::string usbDevice = node.parent_path().parent_path().parent_path().parent_path().filename().string();
  const auto dash = usbDevice.find('-');
  const auto bus = dash == std::string::npos ? std::nullopt : parseDecimalField(usbDevice.substr(0, dash));
  if (!bus || *bus == 0 || *bus > 0xFF) {
    return std::nullopt;
  }
  std::uint32_t location = *bus << 24;
  int shift = 20;
  std::string_view ports = std::string_view(usbDevice).substr(dash + 1);
  while (!ports.empty()) {
    const auto dot = ports.find('.');
    const auto port = parseDecimalField(ports.substr(0, dot));
    if (!port || *port == 0 || *port > 0xF || shift < 0) {
      return std::nullopt;
    }
    location |= *port << shift;
    shift -= 4;
    ports = dot == std::string_view::npos ? std::string_view() : ports.substr(dot + 1);
  }
  return shift == 20 ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(location));
}

std::optional<ReportDescriptorSummary> readReportDescriptor(const fs::path& devicePath) {
  const auto bytes = readFilePrefix(devicePath / "report_descriptor", kMaxReportDescriptorSize);
  if (!bytes) {
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  return parseReportDescriptor(std::span(data, bytes->size()));
}

// None for a node without a HID identity. A descriptor that cannot be read or parsed leaves
// no usage page or report sizes, so such a device never matches on its usage page.
std::optional<HidrawNode> describeNode(const NodeEntry& entry, const fs::path& devRoot) {
  const auto devicePath = entry.sysfsPath / "device";
  const auto ueventText = readFilePrefix(devicePath / "uevent", kMaxUeventSize);
  if (!ueventText) {
    return std::nullopt;
  }
  const auto uevent = parseUevent(*ueventText);
  const auto hidId = uevent.find("HID_ID");
  if (hidId == uevent.end()) {
    return std::nullopt;
  }
  const auto identity = parseHidId(hidId->second);
  if (!identity) {
    return std::nullopt;
  }

  HidrawNode node;
  node.devicePath = (devRoot / entry.name).string();
  node.properties[kx20DevicePathKey] = node.devicePath;
  node.properties[kIOHIDVendorIDKey] = static_cast<std::int32_t>(identity->vendor);
  node.properties[kIOHIDProductIDKey] = static_cast<std::int32_t>(identity->product);
  if (const auto location = usbLocation(entry.sysfsPath)) {
    node.properties[kIOHIDLocationIDKey] = *location;
  }
  addTextProperty(uevent, "HID_NAME", kIOHIDProductKey, node.properties);
  addTextProperty(uevent, "HID_UNIQ", kIOHIDSerialNumberKey, node.properties);
  if (const auto summary = readReportDescriptor(devicePath)) {
    addDescriptorProperties(*summary, node);
  }
  return node;
}

}  // namespace

HidrawSource::HidrawSource(fs::path sysfsRoot, fs::path devRoot, std::shared_ptr<HidrawSyscalls> syscalls)
    : sysfsRoot(std::move(sysfsRoot)), devRoot(std::move(devRoot)), syscalls(std::move(syscalls)) {}

std::vector<std::unique_ptr<DeviceConnection>> HidrawSource::enumerate() {
  std::vector<std::unique_ptr<DeviceConnection>> devices;
  for (const auto& entry : listNodes(sysfsRoot / "class" / "hidraw")) {
    if (auto node = describeNode(entry, devRoot)) {
      devices.push_back(std::make_unique<HidrawConnection>(std::move(*node), syscalls));
    }
  }
  return devices;
}

}  // namespace kx20::platform
