// Who holds a lock that a run waits for, as far as the platform tells: Linux
// names the process that took a flock (/proc/locks) and its command name
// (/proc/PID/comm); macOS tells nothing of the kind.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

struct LockHolder {
  long pid = 0;
  // Its command name, as printable() shows it; none when this account
  // may not see the process (another account's, where /proc hides them) or it
  // has ended since.
  std::optional<std::string> name;
  // Its command name is this process's own: another run of the same program.
  bool runsThisProgram = false;
};

// A process other than this one that holds a flock on the open file; none
// when there is none or the platform does not say.
std::optional<LockHolder> lockHolder(int fd);

}  // namespace kx20::host
