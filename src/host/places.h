// Where the tool keeps what outlives one run, named by the platform: the run
// driver reads no environment of its own.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// Where runs of the tool take turns at the reader: a lock file, created when
// missing, or a directory that is locked itself and never created.
struct LockPlace {
  std::string path;
  bool directory = false;
};

LockPlace runLockPlace();

// Where the write journal lives: KX20_STATE_DIR when set, else the user's
// state directory for this tool; none when there is no home to put it in.
std::optional<std::string> stateDirectory();

}  // namespace kx20::host
