#include "support/process_state.h"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace kx20::testsupport {
namespace {

std::string procPath(pid_t pid, const std::string& entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The bit mask of a "Sig...:" line of /proc/PID/status; 0 when it cannot be read.
std::uint64_t signalMask(pid_t pid, const std::string& field) {
  std::ifstream status(procPath(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
  }
  return 0;
}

// The number of the system call the process is blocked in; -1 while it runs (or has ended).
long blockingSyscall(pid_t pid) {
  std::ifstream syscall(procPath(pid, "syscall"));
  std::string first;
  syscall >> first;
  std::istringstream number(first);
  long call = -1;
  return number >> call ? call : -1;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool catchesSignals(pid_t pid, const std::vector<int>& signals) {
  const std::uint64_t caught = signalMask(pid, "SigCgt");
  for (const int signal : signals) {
    if ((caught & (std::uint64_t{1} << (signal - 1))) == 0) {
      return false;
    }
  }
  return true;
}

bool blockedInPoll(pid_t pid) {
  const long call = blockingSyscall(pid);
#ifdef SYS_poll
  if (call == SYS_poll) {
    return true;
  }
#endif
  return call == SYS_ppoll;
}

// The state letter follows the command name, which is in parentheses and may hold any byte.
bool isStopped(pid_t pid) {
  std::ifstream stat(procPath(pid, "stat"));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto nameEnd = text.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'T';
}

std::size_t descriptorsOpenOn(pid_t pid, const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    return 0;
  }
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(procPath(pid, "fd"), ignored)) {
    struct stat open {};
    // A descriptor closed meanwhile no longer counts.
    if (::stat(entry.path().c_str(), &open) == 0 && sameFile(open, file)) {
      ++count;
    }
  }
  return count;
}

int lowestFreeDescriptor(pid_t pid) {
  std::set<int> open;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(procPath(pid, "fd"), ignored)) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  int free = 0;
  while (open.count(free) != 0) {
    ++free;
  }
  return free;
}

}  // namespace kx20::testsupport
