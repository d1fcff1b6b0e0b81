// A note must survive a power cut: its bytes, and the folder entry that names
// it, are pushed through the system's caches onto the disk itself. One source
// per platform says how.
#pragma once

namespace kx20::journal {

// The open file's (or folder's) content on the disk; false, with errno set,
// when the system could not confirm it.
bool syncToDisk(int fd);

}  // namespace kx20::journal
