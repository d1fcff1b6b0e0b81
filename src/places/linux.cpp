// Linux: separate simulators never wait for each other, so runs against one
// lock its device directory; real readers share one lock file.
#include <sys/stat.h>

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

}  // namespace kx20::places
