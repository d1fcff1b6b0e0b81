// Who holds a lock that a run waits for, as far as the platform tells: Linux
// names the process that took a flock (/proc/locks) and its command name
// (/proc/PID/comm), and tells a run of this tool by its executable; macOS
// tells nothing of the kind.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "host/processes.h"

namespace kx20::host {

struct LockHolder {
  long pid = 0;
  // Its command name, as printable() shows it; none when this account may not
  // see the process (another account's, where /proc hides them) or it has ended since.
  std::optional<std::string> name;
  Kinship kinship = Kinship::CannotTell;
};

// The process other than this one that holds a flock on the open file; else
// why the holder cannot be told.
std::variant<LockHolder, std::string> lockHolder(int fd);

}  // namespace kx20::host
