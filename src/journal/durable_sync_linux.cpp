// Linux: fsync returns once the device has the data in stable storage.
#include <unistd.h>

#include "journal/durable_sync.h"

namespace kx20::journal {

bool syncToDisk(int fd) { return ::fsync(fd) == 0; }

}  // namespace kx20::journal
