// macOS: fsync hands the data to the drive, whose own cache may still lose it
// at a power cut; F_FULLFSYNC has the drive write that cache out too. A file
// system that refuses it (some network and FAT volumes) gets fsync instead.
#include <fcntl.h>
#include <unistd.h>

#include "journal/durable_sync.h"

namespace kx20::journal {

bool syncToDisk(int fd) { return ::fcntl(fd, F_FULLFSYNC) == 0 || ::fsync(fd) == 0; }

}  // namespace kx20::journal
