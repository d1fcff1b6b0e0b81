// macOS: one lock file for every run of the tool on this machine, and state in
// the user's Application Support.
#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"

namespace kx20::host {

const char* platformName() { return "darwin"; }

LockPlace runLockPlace() { return {"/tmp/kx20.lock", false}; }

std::optional<std::string> userStateDirectory() {
  if (const auto home = environmentValue("HOME")) {
    return *home + "/Library/Application Support/kx20";
  }
  return std::nullopt;
}

}  // namespace kx20::host
