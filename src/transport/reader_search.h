// Finding the one reader a run is to take, before anything is opened: the
// devices of the reader's USB identity that the selection names, and, when
// there is not exactly one, what was seen instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/reader_selection.h"
#include "common/reader_whereabouts.h"
#include "hid_api/apple_hid.h"
#include "hid_api/cf_ref.h"
#include "transport/device_facts.h"
#include "transport/refusal.h"

class Reader;

namespace kx20 {

// What the platform says first when no reader matches, of the place it
// searched, told whether a device of the reader's USB identity was seen
// there: one sentence, which the program's name goes before; none when it has
// nothing to add. What it says stands in for the line that no device of the
// reader's maker is attached.
using SearchedPlaceReport = std::function<std::optional<std::string>(bool readerIdentitySeen)>;

// What the platform adds to the lines of a search that found no reader.
struct SearchNotes {
  SearchedPlaceReport searchedPlace;
  // Said after the line that no device of the reader's maker is attached: how
  // one may be attached and still not be shown.
  std::optional<std::string> readersNotShown;
};

class FoundReader {
 public:
  // What runs take turns by: the reader's place, known before any report is
  // sent, so that every selection naming one reader takes one lock.
  const std::string& lockKey() const { return whereabouts_.place; }
  // Its place and its USB serial number, when it has one.
  const ReaderWhereabouts& whereabouts() const { return whereabouts_; }
  // Where the platform reaches it (on Linux its /dev/hidrawN, or a virtual
  // device's socket), when it says.
  const std::optional<std::string>& devicePath() const { return devicePath_; }
  // Whether the search listed every reader attached and found it alone: a
  // selection that names one reader lists only those it names.
  bool aloneAttached() const { return aloneAttached_; }

 private:
  friend class ::Reader;
  friend FoundReader findReader(const ReaderSelection& selection, const SearchNotes& notes);
  FoundReader(platform::CFRef<IOHIDManagerRef> manager, platform::CFRef<IOHIDDeviceRef> device);

  platform::CFRef<IOHIDManagerRef> manager_;
  platform::CFRef<IOHIDDeviceRef> device_;
  ReaderWhereabouts whereabouts_;
  std::optional<std::string> devicePath_;
  bool aloneAttached_ = false;
};

// The HID Manager's matching for the readers the selection names: the
// reader's vendor, product and usage page, and the serial or location the
// selection names (a path is no key HID matching compares: findReader
// compares it with each device's own).
platform::CFRef<CFMutableDictionaryRef> readerMatching(const ReaderSelection& selection = {});

// Raises hid_open_failed without a HID manager, disconnected when no
// reader matches (standard error then says what the searched place adds, that
// no attached reader is the one the selection names, then each device of the
// reader's maker that was seen and why it was not taken, or that none was and
// how one may not be shown) and multiple_readers when several do (standard
// error names them).
FoundReader findReader(const ReaderSelection& selection, const SearchNotes& notes = {});

// Every device of the reader's USB identity, whatever its usage page, each
// opened and closed to learn whether this account may use it (no report is
// sent), and, when none of them is a reader, why: what the searched place
// adds, then each device of the reader's maker that was seen and why it is no
// reader, as a run that finds none says it, from the same look at the devices;
// refusals tells what a refused open means. Raises hid_open_failed without a
// HID manager.
struct SeenDevice {
  DeviceFacts facts;
  // Why it cannot be opened, in the system's words where it has them, and
  // then where to read how to get access, as kx20 says it.
  std::optional<std::string> noAccess;
};
struct IdentitySurvey {
  std::vector<SeenDevice> devices;
  std::vector<std::string> whyNoReader;  // sentences, which the program's name goes before
};
IdentitySurvey surveyTheReadersIdentity(const SearchNotes& notes = {}, const RefusalContext& refusals = {});

// Every reader attached now, whichever a selection names, each by its place
// and serial number; none when there is no HID manager.
std::vector<ReaderWhereabouts> attachedReaders();

// Why the device is not a reader the selection takes; empty when it is one.
std::string whyNotTaken(const DeviceFacts& facts, const ReaderSelection& selection);

}  // namespace kx20
