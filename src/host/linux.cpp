// Linux: separate simulators never wait for each other, so runs against one
// keep their locks and their journal in its device directory. A real reader's
// runs take turns by locking its device node itself: exactly the accounts that
// may open the reader share that lock, however they got access (the seat's
// ACL, the group plugdev, root), and nobody can plant, replace or remove it.
// The journal is the folder the package makes for the group plugdev
// (tmpfiles.d/kx20.conf), which every account may read and only that group
// write. State of an account's own follows the XDG base directories.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/file_name.h"
#include "common/formatted.h"
#include "common/printable.h"
#include "host/console_user.h"
#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"
#include "host/privacy.h"
#include "host/search_report.h"
#include "platform/sources/device_sources.h"

namespace kx20::host {
namespace {

constexpr const char* kJournalFolder = "/var/lib/kx20";
// The group the package gives the reader and the journal's folder to.
constexpr const char* kReadersGroup = "plugdev";
// Where kx20's earlier release kept its run locks, one file per reader place.
constexpr const char* kEarlierReleaseLockFolder = "/run/kx20";

bool isDirectory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A relative XDG_STATE_HOME is to be ignored.
std::optional<std::string> userStateDirectory() {
  if (const auto state = environmentValue("XDG_STATE_HOME"); state && state->front() == '/') {
    return *state + "/kx20";
  }
  if (const auto home = environmentValue("HOME")) {
    return *home + "/.local/state/kx20";
  }
  return std::nullopt;
}

}  // namespace

const char* platformName() { return "linux"; }

LockPlace runLockPlace(const std::string& readerKey, const std::optional<std::string>& devicePath) {
  if (const auto directory = platform::simulationDirectory()) {
    return {*directory + "/" + lockFileName(readerKey), LockPlace::Kind::LockFile, std::nullopt};
  }
  // hidraw gives every reader its node; a reader without one has no lock of its own.
  return {devicePath.value_or(""), LockPlace::Kind::DeviceNode, std::nullopt};
}

// Readers of the simulator took turns by the same lock files then.
std::optional<LockPlace> earlierReleaseLockPlace(const std::string& readerKey) {
  if (platform::simulationDirectory() || !isDirectory(kEarlierReleaseLockFolder)) {
    return std::nullopt;
  }
  LockPlace place{std::string(kEarlierReleaseLockFolder) + "/" + lockFileName(readerKey), LockPlace::Kind::LockFile,
                  std::nullopt};
  place.serializes = "runs of kx20's earlier release and of this one";
  place.whenNotSerialized =
      ": a run of that release still in flight is not waited for, and its notes are left; see \"Upgrades\" in the "
      "host guide";
  return place;
}

JournalPlaces platformJournalPlaces() {
  if (const auto directory = platform::simulationDirectory()) {
    return {*directory, false, std::nullopt, "", ""};
  }
  return {kJournalFolder, false, userStateDirectory(),
          std::string("join the group ") + kReadersGroup + " (sudo usermod -aG " + kReadersGroup +
              " \"$USER\", then log in again)",
          std::string("sudo install -d -m 2775 -g ") + kReadersGroup + " " + kJournalFolder};
}

bool devicePathsNameReaders() { return true; }

bool mayUseOpenedReaders() { return true; }

std::optional<std::string> openNotPermitted() { return std::nullopt; }

std::optional<std::string> readersNotShown() { return std::nullopt; }

// A mistyped KX20_SIM_DIR, or a simulator that has ended, is the usual cause,
// so the line ends with how to get one that answers; USB is not searched then.
// A device of the reader's identity that was seen answered: what the search
// says of the devices seen is then the whole story.
std::optional<std::string> noReaderFound(bool readerIdentitySeen) {
  const auto directory = platform::simulationDirectory();
  if (!directory || readerIdentitySeen) {
    return std::nullopt;
  }
  const std::string shownFolder = printable(*directory);
  const char* const folder = shownFolder.c_str();
  std::error_code error;
  std::vector<std::string> sockets;
  for (std::filesystem::directory_iterator entry(*directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (std::string name = entry->path().filename().string(); name.ends_with(".sock")) {
      sockets.push_back(std::move(name));
    }
  }
  if (error == std::errc::no_such_file_or_directory) {
    return formatted(
        "no reader in KX20_SIM_DIR=%s: the folder does not exist; start a simulator (kx20-sim prints the "
        "KX20_SIM_DIR=... to give), or unset KX20_SIM_DIR to use real readers",
        folder);
  }
  if (error) {
    return formatted("no reader in KX20_SIM_DIR=%s: the folder cannot be read (%s)", folder, error.message().c_str());
  }
  if (sockets.empty()) {
    return formatted(
        "no reader in KX20_SIM_DIR=%s: it holds no simulator's socket (NAME.sock); start a simulator (kx20-sim prints "
        "the KX20_SIM_DIR=... to give), or unset KX20_SIM_DIR to use real readers",
        folder);
  }
  std::sort(sockets.begin(), sockets.end());
  std::string names;
  for (const std::string& name : sockets) {
    names += (names.empty() ? "" : ", ") + printable(name);
  }
  return formatted(
      "no reader in KX20_SIM_DIR=%s: it holds %s, but none of them answered as a KX20 in time (a simulator that "
      "ended); start a simulator (kx20-sim prints the KX20_SIM_DIR=... to give), or unset KX20_SIM_DIR to use real "
      "readers",
      folder, names.c_str());
}

}  // namespace kx20::host
