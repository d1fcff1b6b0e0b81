// macOS: the kernel tells any process when another started (sysctl
// KERN_PROC_PID), but names no lock's holder, and the tool does not look into
// other processes' executables there.
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "host/lock_holder.h"
#include "host/processes.h"

namespace kx20::host {
namespace {

enum class Lookup { Found, Gone, Refused };

// The process's start, as seconds and microseconds since 1970 (which no
// other process of that pid shares); Refused where the sandbox keeps this
// process from asking.
Lookup startOf(long pid, std::string& start) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0) {
    return errno == ESRCH ? Lookup::Gone : Lookup::Refused;
  }
  if (size == 0) {
    return Lookup::Gone;
  }
  const timeval began = info.kp_proc.p_starttime;
  start = std::to_string(began.tv_sec) + "." + std::to_string(began.tv_usec);
  return Lookup::Found;
}

}  // namespace

Kinship kinshipOf(long /*pid*/) { return Kinship::CannotTell; }

std::variant<LockHolder, std::string> lockHolder(int /*fd*/) {
  return std::string("macOS does not tell who holds a lock");
}

std::optional<std::string> ownStamp() {
  const long pid = ::getpid();
  std::string start;
  if (startOf(pid, start) != Lookup::Found) {
    return std::nullopt;
  }
  return std::to_string(pid) + "@" + start;
}

StampState stateOf(const std::string& stamp) {
  const auto at = stamp.find('@');
  long pid = 0;
  const std::string_view digits = std::string_view(stamp).substr(0, at);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (at == std::string::npos || error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
    return StampState::Ended;
  }
  std::string start;
  switch (startOf(pid, start)) {
    case Lookup::Gone:
      return StampState::Ended;
    case Lookup::Refused:
      return StampState::CannotTell;
    case Lookup::Found:
      break;
  }
  return start == stamp.substr(at + 1) ? StampState::Running : StampState::Ended;
}

}  // namespace kx20::host
