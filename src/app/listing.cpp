#include "app/listing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/report.h"
#include "common/reader_selection.h"
#include "host/platform_name.h"

namespace kx20::app {
namespace {

std::string textOrNull(const std::optional<std::string>& text) { return text ? jsonString(*text) : "null"; }

// Whether no other reader of the list has the same value: KX20_READER counts
// only readers, so the value then names this device alone.
template <typename Value>
bool noOtherReaderHas(const ListedDevice& device, const std::vector<ListedDevice>& all, Value DeviceFacts::*value) {
  return std::none_of(all.begin(), all.end(), [&](const ListedDevice& other) {
    return &other != &device && other.notAReader.empty() && other.facts.*value == device.facts.*value;
  });
}

std::string locationSelection(std::int32_t location) { return std::string(kLocationPrefix) + locationText(location); }

std::string member(const char* name, const std::string& json) { return std::string(",\"") + name + "\":" + json; }

std::string deviceObject(const ListedDevice& device, const std::vector<ListedDevice>& all) {
  const DeviceFacts& facts = device.facts;
  std::string object = "{\"serial\":" + textOrNull(facts.serialNumber);
  if (facts.path) {
    object += member("path", jsonString(*facts.path));
  }
  if (facts.location) {
    object += member("location", jsonString(locationText(*facts.location)));
  }
  object += member("product", textOrNull(facts.product));
  object += member("select", jsonString(selectionFor(device, all)));
  object += member("reader", device.notAReader.empty() ? "true" : "false");
  object += member("access", device.noAccess ? "false" : "true");
  if (!device.notAReader.empty() || device.noAccess) {
    object += member("why", jsonString(!device.notAReader.empty() ? device.notAReader : *device.noAccess));
  }
  return object + "}";
}

}  // namespace

// A location stays when the reader is plugged in again at the same port; a
// hidraw number may change at every replug, so the path comes last.
std::string selectionFor(const ListedDevice& device, const std::vector<ListedDevice>& all) {
  const DeviceFacts& facts = device.facts;
  if (facts.serialNumber && selectionKind(*facts.serialNumber) == ReaderSelection::By::SerialNumber &&
      noOtherReaderHas(device, all, &DeviceFacts::serialNumber)) {
    return *facts.serialNumber;
  }
  if (facts.location && noOtherReaderHas(device, all, &DeviceFacts::location)) {
    return locationSelection(*facts.location);
  }
  if (facts.path) {
    return *facts.path;
  }
  return facts.location ? locationSelection(*facts.location) : "";
}

std::string listingLine(const std::vector<ListedDevice>& devices) {
  std::string readers;
  for (const ListedDevice& device : devices) {
    readers += (readers.empty() ? "" : ",") + deviceObject(device, devices);
  }
  return std::string("{\"ok\":true,\"platform\":\"") + host::platformName() + "\",\"readers\":[" + readers + "]}\n";
}

}  // namespace kx20::app
