// macOS: one lock file for every run of the tool on this machine.
#include "places/places.h"

namespace kx20::places {

LockPlace runLockPlace() { return {"/tmp/kx20.lock", false}; }

}  // namespace kx20::places
