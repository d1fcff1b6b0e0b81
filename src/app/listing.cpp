#include "app/listing.h"

#include <algorithm>

#include "app/report.h"
#include "common/reader_selection.h"
#include "host/platform_name.h"

namespace kx20::app {
namespace {

std::string textOrNull(const std::optional<std::string>& text) { return text ? jsonString(*text) : "null"; }

bool uniqueSerial(const DeviceFacts& facts, const std::vector<ListedDevice>& all) {
  return facts.serialNumber && selectionKind(*facts.serialNumber) == ReaderSelection::By::SerialNumber &&
         std::count_if(all.begin(), all.end(), [&facts](const ListedDevice& other) {
           return other.facts.serialNumber == facts.serialNumber;
         }) == 1;
}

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
  object += member("select", jsonString(selectionFor(facts, all)));
  object += member("reader", device.notAReader.empty() ? "true" : "false");
  object += member("access", device.noAccess ? "false" : "true");
  if (!device.notAReader.empty() || device.noAccess) {
    object += member("why", jsonString(!device.notAReader.empty() ? device.notAReader : *device.noAccess));
  }
  return object + "}";
}

}  // namespace

std::string selectionFor(const DeviceFacts& facts, const std::vector<ListedDevice>& all) {
  if (uniqueSerial(facts, all)) {
    return *facts.serialNumber;
  }
  if (facts.path) {
    return *facts.path;
  }
  return facts.location ? std::string(kLocationPrefix) + locationText(*facts.location) : "";
}

std::string listingLine(const std::vector<ListedDevice>& devices) {
  std::string readers;
  for (const ListedDevice& device : devices) {
    readers += (readers.empty() ? "" : ",") + deviceObject(device, devices);
  }
  return std::string("{\"ok\":true,\"platform\":\"") + host::platformName() + "\",\"readers\":[" + readers + "]}\n";
}

}  // namespace kx20::app
