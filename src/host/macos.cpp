// macOS: one folder for every account's runs, made by the administrator who
// installs the tool for the group staff (every local user is in it), holds the
// run lock and the write journal; /Library is not writable by other users, so
// nobody else can plant or remove either. Without it (not installed so, or in
// the App Sandbox) the lock is in /tmp and notes go to the account's own
// Application Support, which in the sandbox is the app's container.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/console_user.h"
#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"
#include "host/privacy.h"
#include "host/search_report.h"

namespace kx20::host {
namespace {

constexpr const char* kSharedFolder = "/Library/Application Support/kx20";
constexpr const char* kEveryUsersGroup = "staff";

bool isDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// What makes the missing shared folder.
std::string makeFolderCommand() {
  return std::string("sudo install -d -m 2770 -g ") + kEveryUsersGroup + " '" + kSharedFolder + "'";
}

// What makes the shared folder every user's to take turns and keep notes in.
std::string shareFolderCommand() {
  return std::string("sudo chgrp ") + kEveryUsersGroup + " '" + kSharedFolder + "' && sudo chmod 2770 '" +
         kSharedFolder + "'";
}

// A folder of another group than staff, or one its group may not write, keeps
// the runs of some users out of the lock and the journal.
std::optional<std::string> notEveryUsers() {
  struct stat info {};
  const group* const everyUser = ::getgrnam(kEveryUsersGroup);
  if (::stat(kSharedFolder, &info) == 0 && everyUser != nullptr && info.st_gid == everyUser->gr_gid &&
      (info.st_mode & S_IRWXG) == S_IRWXG) {
    return std::nullopt;
  }
  return std::string("kx20: ") + kSharedFolder + " is not group " + kEveryUsersGroup +
         "'s to write, so the runs of users outside its group can neither take turns nor share the journal; mend it "
         "with: " +
         shareFolderCommand();
}

}  // namespace

const char* platformName() { return "darwin"; }

LockPlace runLockPlace(const std::string& readerKey, const std::optional<std::string>& /*devicePath*/) {
  const std::string name = lockFileName(readerKey);
  if (isDirectory(kSharedFolder)) {
    return {std::string(kSharedFolder) + "/" + name, LockPlace::Kind::LockFile, notEveryUsers()};
  }
  const std::string open = "/tmp/kx20-" + name;
  return {open, LockPlace::Kind::LockFile,
          std::string("kx20: ") + kSharedFolder + " is missing, so runs take turns through " + open +
              ", which any local user can tamper with; make the folder with: " + makeFolderCommand()};
}

// The earlier release took turns by the same lock files.
std::optional<LockPlace> earlierReleaseLockPlace(const std::string& /*readerKey*/) { return std::nullopt; }

JournalPlaces platformJournalPlaces() {
  std::optional<std::string> own;
  if (const auto home = environmentValue("HOME")) {
    own = *home + "/Library/Application Support/kx20";
  }
  return {kSharedFolder, false, own,
          std::string("have an administrator make it group ") + kEveryUsersGroup + "'s to write (" +
              shareFolderCommand() + ")",
          makeFolderCommand()};
}

bool devicePathsNameReaders() { return false; }

bool mayUseOpenedReaders() {
  struct stat console {};
  return ::geteuid() == 0 || (::stat("/dev/console", &console) == 0 && console.st_uid == ::geteuid());
}

std::optional<std::string> noReaderFound(bool /*readerIdentitySeen*/) { return std::nullopt; }

// Until the user at the screen allows it, such an accessory is not enumerated.
std::optional<std::string> readersNotShown() {
  return std::string(
      "an Apple-silicon Mac with macOS 13 or later connects a newly attached accessory, and any once the Mac has "
      "been locked for some days, only after the user at the screen allows it: unlock the Mac, replug the reader and "
      "allow it (System Settings > Privacy & Security > Allow accessories to connect)");
}

// Input Monitoring gates a device any of whose collections is a keyboard,
// mouse or touchpad; a profile of the Mac's device management may forbid it.
std::optional<std::string> openNotPermitted() {
  return std::string(
      "macOS's privacy settings (Input Monitoring) or the Mac's device management refused this reader (a reader "
      "with a keyboard mode is gated as a keyboard): allow the app that starts kx20 (the terminal, or the host "
      "application) in System Settings > Privacy & Security > Input Monitoring (before macOS 13: System "
      "Preferences > Security & Privacy > Privacy), or ask the Mac's administrator, then run again");
}

}  // namespace kx20::host
