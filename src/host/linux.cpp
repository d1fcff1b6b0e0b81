// Linux: separate simulators never wait for each other, so runs against one
// lock its device directory; real readers share one lock file. State follows
// the XDG base directories.
#include <sys/stat.h>

#include "places/environment.h"
#include "places/places.h"
#include "platform/device_source.h"

namespace kx20::places {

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

}  // namespace kx20::places
