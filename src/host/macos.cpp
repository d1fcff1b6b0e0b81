// macOS: one folder for every account's runs, made by the administrator who
// installs the tool for the group staff (every local user is in it), holds the
// run lock and the write journal; /Library is not writable by other users, so
// nobody else can plant or remove either. Without it (not installed so, or in
// the App Sandbox) the lock is in /tmp and notes go to the account's own
// Application Support, which in the sandbox is the app's container.
#include <sys/stat.h>

#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"
#include "host/search_report.h"

namespace kx20::host {
namespace {

constexpr const char* kSharedFolder = "/Library/Application Support/kx20";

bool isDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const char* platformName() { return "darwin"; }

LockPlace runLockPlace(const std::string& readerKey) {
  const std::string name = lockFileName(readerKey);
  if (isDirectory(kSharedFolder)) {
    return {std::string(kSharedFolder) + "/" + name, std::nullopt};
  }
  const std::string open = "/tmp/kx20-" + name;
  return {open, std::string("kx20: ") + kSharedFolder + " is missing, so runs take turns through " + open +
                    ", which any local user can tamper with; make the folder with: sudo install -d -m 2770 -g staff '" +
                    kSharedFolder + "'"};
}

JournalPlaces platformJournalPlaces() {
  std::optional<std::string> own;
  if (const auto home = environmentValue("HOME")) {
    own = *home + "/Library/Application Support/kx20";
  }
  return {kSharedFolder, false, own};
}

std::optional<std::string> noReaderFound() { return std::nullopt; }

}  // namespace kx20::host
