// Linux: /proc tells each process's pid, start and executable, and which
// process holds which flock; any account may read a process's start and the
// list of locks, while only the process's own account (or root) may open its
// executable to look for the tool's mark.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/printable.h"
#include "common/tool_mark.h"
#include "common/unique_fd.h"
#include "host/lock_holder.h"
#include "host/processes.h"

namespace kx20::host {
namespace {

// The ELF class of this program: another build of the tool is one of the same word size.
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
// Far more than any program has: a header that claims more is no program's.
constexpr std::size_t kMaxProgramHeaders = 128;
constexpr std::size_t kMaxNoteSegment = 65536;

template <typename Number>
bool numberIn(std::string_view text, Number& value, int base = 10) {
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return !text.empty() && error == std::errc{} && stop == end;
}

bool readAt(int fd, void* into, std::size_t size, off_t offset) {
  return ::pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Whether the notes of one PT_NOTE segment hold the tool's mark.
bool holdsTheMark(const std::vector<char>& notes) {
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= notes.size()) {
    ElfW(Nhdr) header{};
    std::memcpy(&header, notes.data() + at, sizeof header);
    at += sizeof header;
    const std::size_t nameSize = header.n_namesz;
    const std::size_t descriptionSize = header.n_descsz;
    if (nameSize > notes.size() - at || padded(nameSize) > notes.size() - at) {
      return false;
    }
    const std::string_view name(notes.data() + at, nameSize);
    if (header.n_type == kToolMarkType && nameSize == kToolMarkName.size() + 1 && name.starts_with(kToolMarkName)) {
      return true;
    }
    at += padded(nameSize);
    if (padded(descriptionSize) > notes.size() - at) {
      return false;
    }
    at += padded(descriptionSize);
  }
  return false;
}

bool carriesTheMark(int exe) {
  ElfW(Ehdr) header{};
  if (!readAt(exe, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kOwnClass || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum > kMaxProgramHeaders) {
    return false;
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    if (!readAt(exe, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment))) {
      return false;
    }
    if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNoteSegment) {
      continue;
    }
    std::vector<char> notes(segment.p_filesz);
    if (readAt(exe, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) && holdsTheMark(notes)) {
      return true;
    }
  }
  return false;
}

// A flock as /proc/locks lists it: "ID: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF",
// the file system's device numbers in hexadecimal; a waiter's line has "->"
// before the type, and so is not a holder's.
struct ListedFlock {
  long pid = 0;
  unsigned deviceMajor = 0;
  unsigned deviceMinor = 0;
  unsigned long long inode = 0;

  bool isOn(const struct stat& file) const {
    return deviceMajor == major(file.st_dev) && deviceMinor == minor(file.st_dev) && inode == file.st_ino;
  }
};

std::optional<ListedFlock> listedFlock(const std::string& line) {
  std::istringstream fields(line);
  std::string id;
  std::string type;
  std::string kind;
  std::string access;
  std::string file;
  ListedFlock lock;
  if (!(fields >> id >> type >> kind >> access >> lock.pid >> file) || type != "FLOCK") {
    return std::nullopt;
  }
  const std::string_view where(file);
  const auto first = where.find(':');
  const auto second = where.find(':', first + 1);
  if (second == std::string_view::npos || !numberIn(where.substr(0, first), lock.deviceMajor, 16) ||
      !numberIn(where.substr(first + 1, second - first - 1), lock.deviceMinor, 16) ||
      !numberIn(where.substr(second + 1), lock.inode)) {
    return std::nullopt;
  }
  return lock;
}

// The process's command name, which it may have set to anything.
std::optional<std::string> commandName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) {
    return std::nullopt;
  }
  return printable(name);
}

std::optional<std::string> firstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line) || line.empty()) {
    return std::nullopt;
  }
  return line;
}

// When the process started, in clock ticks since boot: /proc/PID/stat's
// 22nd field, counted after the command name, which may hold anything.
std::optional<std::string> startOf(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) {
    return std::nullopt;
  }
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) {
      unsigned long long ticks = 0;
      return numberIn(field, ticks) ? std::optional(field) : std::nullopt;
    }
  }
  return std::nullopt;
}

// This boot, which a stamp's start is counted from.
std::optional<std::string> bootId() { return firstLine("/proc/sys/kernel/random/boot_id"); }

}  // namespace

Kinship kinshipOf(long pid) {
  const UniqueFd exe(::open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
  if (!exe.valid()) {
    return Kinship::CannotTell;
  }
  return carriesTheMark(exe.get()) ? Kinship::ThisTool : Kinship::AnotherProgram;
}

std::variant<LockHolder, std::string> lockHolder(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    return std::string("the locked file cannot be looked at: ") + std::strerror(errno);
  }
  std::ifstream locks("/proc/locks");
  if (!locks) {
    return std::string("/proc/locks cannot be read: ") + std::strerror(errno);
  }
  const long self = ::getpid();
  for (std::string line; std::getline(locks, line);) {
    const auto lock = listedFlock(line);
    // A pid of 0 is a holder outside this process's pid namespace.
    if (lock && lock->pid != self && lock->isOn(file)) {
      if (lock->pid <= 0) {
        return std::string("its holder is outside this process's pid namespace");
      }
      return LockHolder{lock->pid, commandName(lock->pid), kinshipOf(lock->pid)};
    }
  }
  return std::string("/proc/locks lists no holder of it (it may have just let go)");
}

std::optional<std::string> ownStamp() {
  const long pid = ::getpid();
  const auto boot = bootId();
  const auto start = startOf(pid);
  if (!boot || !start) {
    return std::nullopt;
  }
  return std::to_string(pid) + "@" + *boot + ":" + *start;
}

StampState stateOf(const std::string& stamp) {
  const auto at = stamp.find('@');
  const auto colon = stamp.rfind(':');
  long pid = 0;
  if (at == std::string::npos || colon == std::string::npos || colon < at ||
      !numberIn(std::string_view(stamp).substr(0, at), pid) || pid <= 0) {
    return StampState::Ended;
  }
  if (bootId() != stamp.substr(at + 1, colon - at - 1)) {
    return StampState::Ended;  // started before the last boot
  }
  const auto start = startOf(pid);
  if (!start) {
    // Gone, or hidden from this account (hidepid).
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH ? StampState::Ended : StampState::CannotTell;
  }
  if (*start != stamp.substr(colon + 1)) {
    return StampState::Ended;  // another process has the pid now
  }
  return kinshipOf(pid) == Kinship::AnotherProgram ? StampState::Ended : StampState::Running;
}

}  // namespace kx20::host
