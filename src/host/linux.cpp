// Linux: separate simulators never wait for each other, so runs against one
// keep their locks and their journal in its device directory. Real readers share
// the folders the package makes for the group plugdev (tmpfiles.d/kx20.conf):
// only that group may write them, so no other local user can plant or remove
// a lock or a note. State of an account's own follows the XDG base directories.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"
#include "host/search_report.h"
#include "platform/sources/device_sources.h"

namespace kx20::host {
namespace {

constexpr const char* kLockFolder = "/run/kx20";
constexpr const char* kJournalFolder = "/var/lib/kx20";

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

LockPlace runLockPlace(const std::string& readerKey) {
  const std::string name = lockFileName(readerKey);
  if (const auto directory = platform::simulationDirectory()) {
    return {*directory + "/" + name, std::nullopt};
  }
  if (isDirectory(kLockFolder)) {
    return {std::string(kLockFolder) + "/" + name, std::nullopt};
  }
  const std::string open = std::string(isDirectory("/run/lock") ? "/run/lock/kx20-" : "/tmp/kx20-") + name;
  return {open,
          std::string("kx20: ") + kLockFolder + " is missing, so runs take turns through " + open +
              ", which any local user can tamper with; make the folders with: sudo install -d -m 2770 -g plugdev " +
              kLockFolder + " " + kJournalFolder};
}

JournalPlaces platformJournalPlaces() {
  if (const auto directory = platform::simulationDirectory()) {
    return {*directory, false, std::nullopt};
  }
  return {kJournalFolder, false, userStateDirectory()};
}

// A mistyped KX20_SIM_DIR, or a simulator that has ended, is the usual cause.
std::optional<std::string> noReaderFound() {
  const auto directory = platform::simulationDirectory();
  if (!directory) {
    return std::nullopt;
  }
  const std::string searched = "kx20: no reader in KX20_SIM_DIR=" + *directory + ": ";
  std::error_code error;
  std::vector<std::string> sockets;
  for (std::filesystem::directory_iterator entry(*directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (std::string name = entry->path().filename().string(); name.ends_with(".sock")) {
      sockets.push_back(std::move(name));
    }
  }
  if (error == std::errc::no_such_file_or_directory) {
    return searched + "the folder does not exist";
  }
  if (error) {
    return searched + "the folder cannot be read (" + error.message() + ")";
  }
  if (sockets.empty()) {
    return searched + "it holds no simulator's socket (NAME.sock)";
  }
  std::sort(sockets.begin(), sockets.end());
  std::string names;
  for (const std::string& name : sockets) {
    names += (names.empty() ? "" : ", ") + name;
  }
  return searched + "it holds " + names + ", but none of them answered as a KX20 in time";
}

}  // namespace kx20::host
