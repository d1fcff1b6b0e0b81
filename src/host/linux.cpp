// Linux: separate simulators never wait for each other, so runs against one
// lock its device directory; real readers share one lock file. State follows
// the XDG base directories.
#include <sys/stat.h>

#include "host/environment.h"
#include "host/places.h"
#include "host/platform_name.h"
#include "platform/sources/device_sources.h"

namespace kx20::host {

const char* platformName() { return "linux"; }

LockPlace runLockPlace() {
  if (const auto directory = platform::simulationDirectory()) {
    return {*directory, true};
  }
  struct stat runLock {};
  if (::stat("/run/lock", &runLock) == 0 && S_ISDIR(runLock.st_mode)) {
    return {"/run/lock/kx20.lock", false};
  }
  return {"/tmp/kx20.lock", false};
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

}  // namespace kx20::host
