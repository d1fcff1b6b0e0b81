#include "transport/reader_search.h"

#include <algorithm>
#include <cstdio>

#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/formatted.h"
#include "common/printable.h"
#include "common/reader_ids.h"
#include "hid_api/stand_in_keys.h"
#include "transport/access_hint.h"
#include "transport/refusal.h"

namespace kx20 {
namespace {

using platform::CFRef;

void setNumber(CFMutableDictionaryRef dictionary, CFStringRef key, int value) {
  const auto number = CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
  CFDictionarySetValue(dictionary, key, number.get());
}

// A selection that is no text (bytes that are not UTF-8) names no device.
void setText(CFMutableDictionaryRef dictionary, CFStringRef key, const std::string& value) {
  const auto text =
      CFRef<CFStringRef>::adopt(CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8));
  if (!text) {
    diagnose("kx20: KX20_READER is not UTF-8 text, so it names no reader");
    fail(ErrorCode::Disconnected);
  }
  CFDictionarySetValue(dictionary, key, text.get());
}

enum class Identity { Vendor, Reader };

// The devices of the identity that the selection names.
CFRef<CFMutableDictionaryRef> matching(Identity identity, const ReaderSelection& selection) {
  auto dictionary = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  setNumber(dictionary.get(), CFSTR(kIOHIDVendorIDKey), kVendorId);
  if (identity == Identity::Reader) {
    setNumber(dictionary.get(), CFSTR(kIOHIDProductIDKey), kProductId);
    setNumber(dictionary.get(), CFSTR(kIOHIDPrimaryUsagePageKey), kPrimaryUsagePage);
  }
  switch (selection.by) {
    case ReaderSelection::By::Any:
      break;
    case ReaderSelection::By::SerialNumber:
      setText(dictionary.get(), CFSTR(kIOHIDSerialNumberKey), selection.text);
      break;
    case ReaderSelection::By::Location:
      setNumber(dictionary.get(), CFSTR(kIOHIDLocationIDKey), selection.location);
      break;
    case ReaderSelection::By::DevicePath:
      // HID matching compares no such key (a Mac's would take every device):
      // the path is compared after enumeration, by onlyAt.
      break;
  }
  return dictionary;
}

// The devices the manager's matching finds now; none may be an empty set or no set at all.
std::vector<CFRef<IOHIDDeviceRef>> copyDevices(IOHIDManagerRef manager, CFDictionaryRef matching) {
  IOHIDManagerSetDeviceMatching(manager, matching);
  const auto set = CFRef<CFSetRef>::adopt(IOHIDManagerCopyDevices(manager));
  std::vector<CFRef<IOHIDDeviceRef>> devices;
  if (!set) {
    return devices;
  }
  std::vector<const void*> values(static_cast<std::size_t>(CFSetGetCount(set.get())));
  CFSetGetValues(set.get(), values.data());
  for (const void* value : values) {
    devices.push_back(CFRef<IOHIDDeviceRef>::retain(static_cast<IOHIDDeviceRef>(const_cast<void*>(value))));
  }
  return devices;
}

// The devices a path selection names, of those the matching found: each
// device's own path is compared, since matching cannot.
std::vector<CFRef<IOHIDDeviceRef>> onlyAt(std::vector<CFRef<IOHIDDeviceRef>> devices,
                                          const ReaderSelection& selection) {
  if (selection.by == ReaderSelection::By::DevicePath) {
    std::erase_if(devices, [&selection](const CFRef<IOHIDDeviceRef>& device) {
      return factsOf(device.get()).path != selection.text;
    });
  }
  return devices;
}

std::string hex4(std::int32_t value) {
  char text[7];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

// That no reader attached is the one the selection names; none for a selection of any.
std::optional<std::string> noneIsTheOneNamed(const ReaderSelection& selection) {
  switch (selection.by) {
    case ReaderSelection::By::Any:
      break;
    case ReaderSelection::By::SerialNumber:
      return formatted("no attached reader has serial %s", printable(selection.text).c_str());
    case ReaderSelection::By::Location:
      return formatted("no attached reader is at location %s", locationText(selection.location).c_str());
    case ReaderSelection::By::DevicePath:
      if (selection.text == selection.asked) {
        return formatted("no attached reader is at %s", printable(selection.text).c_str());
      }
      return formatted("no attached reader is at %s (where KX20_READER=%s leads)", printable(selection.text).c_str(),
                       printable(selection.asked).c_str());
  }
  return std::nullopt;
}

// Every device of the reader's maker that the manager sees now.
std::vector<DeviceFacts> devicesOfTheMaker(IOHIDManagerRef manager) {
  std::vector<DeviceFacts> seen;
  for (const auto& device : copyDevices(manager, matching(Identity::Vendor, ReaderSelection{}).get())) {
    seen.push_back(factsOf(device.get()));
  }
  return seen;
}

// Why none of the devices seen is a reader the selection takes, one sentence
// a line: what the platform adds of the place it searched, that no reader
// attached is the one the selection names, then each device of the maker's
// that is not taken, and why.
std::vector<std::string> whyNoneIsTaken(const std::vector<DeviceFacts>& seen, const ReaderSelection& selection,
                                        const SearchNotes& notes) {
  const bool readerIdentitySeen =
      std::any_of(seen.begin(), seen.end(), [](const DeviceFacts& facts) { return facts.productId == kProductId; });
  const auto place = notes.searchedPlace ? notes.searchedPlace(readerIdentitySeen) : std::nullopt;
  std::vector<std::string> lines;
  if (place) {
    lines.push_back(*place);
  }
  if (const auto named = noneIsTheOneNamed(selection)) {
    lines.push_back(*named);
  }
  // A place that says why it holds no device is the whole story: there is no USB to look at.
  if (seen.empty() && !place) {
    lines.push_back(formatted("no device of the reader's maker (USB vendor %s) is attached", hex4(kVendorId).c_str()));
    if (notes.readersNotShown) {
      lines.push_back(*notes.readersNotShown);
    }
  }
  for (const DeviceFacts& facts : seen) {
    if (const std::string why = whyNotTaken(facts, selection); !why.empty()) {
      lines.push_back(formatted("not taken: %s: %s", describe(facts).c_str(), why.c_str()));
    }
  }
  return lines;
}

void sayWhichReaders(const std::vector<CFRef<IOHIDDeviceRef>>& readers, const ReaderSelection& selection) {
  std::string names;
  for (const auto& device : readers) {
    names += (names.empty() ? "" : ", ") + describe(factsOf(device.get()));
  }
  if (selection.by == ReaderSelection::By::Any) {
    kx20::diagnose("kx20: %zu readers are attached: %s; choose one with KX20_READER", readers.size(), names.c_str());
  } else {
    kx20::diagnose(
        "kx20: KX20_READER=%s names %zu readers: %s; name one by its location (on Linux also by its path), as "
        "kx20-list's \"select\" does",
        printable(selection.asked).c_str(), readers.size(), names.c_str());
  }
}

CFRef<IOHIDManagerRef> newManager() {
  auto manager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone));
  if (!manager) {
    kx20::diagnose("IOHIDManagerCreate returned no manager");
    fail(ErrorCode::HidOpenFailed);
  }
  return manager;
}

// The system's reason where the platform gives one, else what the status tells.
std::optional<std::string> whyNoAccess(IOHIDDeviceRef device, const RefusalContext& refusals) {
  const IOReturn status = IOHIDDeviceOpen(device, kIOHIDOptionsTypeNone);
  // Closed whatever the open returned: macOS leaves a device open whose open
  // it refused because another program seized it.
  IOHIDDeviceClose(device, kIOHIDOptionsTypeNone);
  if (status == kIOReturnSuccess) {
    return std::nullopt;
  }
  char code[48];
  std::snprintf(code, sizeof code, "IOHIDDeviceOpen status=0x%x", static_cast<unsigned>(status));
  if (const auto reason = stringProperty(device, CFSTR(kx20OpenErrorKey))) {
    return withAccessHint(*reason + " (" + code + ")");
  }
  const auto told = refusalReason(status, HidCall::Open, refusals);
  return told ? *told + " (" + code + ")" : std::string(code);
}

}  // namespace

CFRef<CFMutableDictionaryRef> readerMatching(const ReaderSelection& selection) {
  return matching(Identity::Reader, selection);
}

namespace {

// A reader's place: its USB location where it has one, which stays while it
// is replugged into the same port, else where the platform reaches it.
ReaderWhereabouts whereaboutsOf(const DeviceFacts& facts) {
  return {facts.location ? "location-" + locationText(*facts.location)
          : facts.path   ? *facts.path
                         : "kx20",
          facts.serialNumber};
}

}  // namespace

FoundReader::FoundReader(CFRef<IOHIDManagerRef> manager, CFRef<IOHIDDeviceRef> device)
    : manager_(std::move(manager)), device_(std::move(device)) {
  const DeviceFacts facts = factsOf(device_.get());
  whereabouts_ = whereaboutsOf(facts);
  devicePath_ = facts.path;
}

FoundReader findReader(const ReaderSelection& selection, const SearchNotes& notes) {
  auto manager = newManager();
  auto readers = onlyAt(copyDevices(manager.get(), readerMatching(selection).get()), selection);
  if (readers.empty()) {
    for (const std::string& line : whyNoneIsTaken(devicesOfTheMaker(manager.get()), selection, notes)) {
      kx20::diagnose("kx20: %s", line.c_str());
    }
    fail(ErrorCode::Disconnected);
  }
  if (readers.size() > 1) {
    sayWhichReaders(readers, selection);
    fail(ErrorCode::MultipleReaders);
  }
  FoundReader found(std::move(manager), std::move(readers.front()));
  found.aloneAttached_ = selection.by == ReaderSelection::By::Any;
  return found;
}

IdentitySurvey surveyTheReadersIdentity(const SearchNotes& notes, const RefusalContext& refusals) {
  const auto manager = newManager();
  IdentitySurvey survey;
  // One look at the maker's devices serves both the list and its reasons: a
  // device that does not answer costs its wait once.
  std::vector<DeviceFacts> ofTheMaker;
  for (const auto& device : copyDevices(manager.get(), matching(Identity::Vendor, ReaderSelection{}).get())) {
    DeviceFacts facts = factsOf(device.get());
    if (facts.productId == kProductId) {
      survey.devices.push_back(SeenDevice{facts, whyNoAccess(device.get(), refusals)});
    }
    ofTheMaker.push_back(std::move(facts));
  }
  const bool aReaderIsAmongThem = std::any_of(survey.devices.begin(), survey.devices.end(), [](const SeenDevice& seen) {
    return whyNotTaken(seen.facts, {}).empty();
  });
  if (!aReaderIsAmongThem) {
    survey.whyNoReader = whyNoneIsTaken(ofTheMaker, {}, notes);
  }
  return survey;
}

std::vector<ReaderWhereabouts> attachedReaders() {
  const auto manager = CFRef<IOHIDManagerRef>::adopt(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone));
  std::vector<ReaderWhereabouts> readers;
  if (!manager) {
    return readers;
  }
  for (const auto& device : copyDevices(manager.get(), readerMatching().get())) {
    readers.push_back(whereaboutsOf(factsOf(device.get())));
  }
  return readers;
}

std::string whyNotTaken(const DeviceFacts& facts, const ReaderSelection& selection) {
  if (!facts.productId) {
    return formatted("it reports no product id, and a KX20's is %s", hex4(kProductId).c_str());
  }
  if (*facts.productId != kProductId) {
    return formatted("its product id %s is not a KX20's (%s)", hex4(*facts.productId).c_str(),
                     hex4(kProductId).c_str());
  }
  if (!facts.usagePage) {
    return "its report descriptor could not be read";
  }
  if (*facts.usagePage != kPrimaryUsagePage) {
    return formatted("its usage page %s is not a KX20's (%s)", hex4(*facts.usagePage).c_str(),
                     hex4(kPrimaryUsagePage).c_str());
  }
  const bool selected = [&] {
    switch (selection.by) {
      case ReaderSelection::By::Any:
        return true;
      case ReaderSelection::By::SerialNumber:
        return facts.serialNumber == selection.text;
      case ReaderSelection::By::Location:
        return facts.location == selection.location;
      case ReaderSelection::By::DevicePath:
        return facts.path == selection.text;
    }
    return false;
  }();
  return selected ? "" : formatted("it is not the one KX20_READER=%s names", printable(selection.asked).c_str());
}

}  // namespace kx20
