// Where the tool keeps what outlives one run, named by the platform: the run
// driver reads no environment of its own.
#pragma once

#include <string>

namespace kx20::places {

// Where runs of the tool take turns at the reader: a lock file, created when
// missing, or a directory that is locked itself and never created.
struct LockPlace {
  std::string path;
  bool directory = false;
};

LockPlace runLockPlace();

}  // namespace kx20::places
