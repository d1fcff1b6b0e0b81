#include "journal/note_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "journal/note_format.h"

namespace kx20::journal {
namespace {

constexpr mode_t kDirectoryMode = 0700;
// Every account may read a note, so that any run that holds the reader's turn
// can put its mode back (and lock the note while it does); the folder's group
// may also replace and remove it.
constexpr mode_t kNoteMode = 0664;
// Never through a link, never blocking (a FIFO planted there would block an open).
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

UniqueFd openDirectory(JournalSyscalls& sys, const std::string& path) {
  return UniqueFd(sys.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Creates the directory and any missing parent, each 0700.
bool makeDirectories(JournalSyscalls& sys, const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && sys.mkdir(prefix, kDirectoryMode) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open file is the one the folder names so; none, with errno
// set, when the system could not tell.
std::optional<bool> whetherAt(JournalSyscalls& sys, int dir, const std::string& name, int fd) {
  struct stat open {};
  struct stat there {};
  if (sys.fstat(fd, &open) != 0) {
    return std::nullopt;
  }
  if (sys.fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::optional(false) : std::nullopt;
  }
  return sameFile(open, there);
}

bool isAt(JournalSyscalls& sys, int dir, const std::string& name, int fd) {
  return whetherAt(sys, dir, name, fd).value_or(false);
}

bool writeAll(JournalSyscalls& sys, int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = sys.write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads at most one byte more than a note may have.
std::optional<std::string> readBounded(JournalSyscalls& sys, int fd) {
  std::string text(kMaxNoteText + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = sys.pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::optional<std::string> plainFileText(JournalSyscalls& sys, int fd) {
  struct stat info {};
  if (sys.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return readBounded(sys, fd);
}

// A temporary file of the note's text, synced and locked, ready to be put in
// place; errno tells why not.
UniqueFd writeTemporary(JournalSyscalls& sys, int dir, const std::string& temporary, const std::string& text) {
  sys.unlinkat(dir, temporary);  // left by a run that died while writing it
  UniqueFd fd(sys.openat(dir, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNoteMode));
  // fchmod: whatever the umask took away from the group.
  if (fd.valid() && sys.fchmod(fd.get(), kNoteMode) == 0 && writeAll(sys, fd.get(), text) && sys.syncToDisk(fd.get()) &&
      sys.flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return fd;
  }
  const int error = errno;
  fd.reset();
  sys.unlinkat(dir, temporary);
  errno = error;
  return UniqueFd();
}

// Puts the temporary file at the name where no note is, or over a note that
// no run holds; never over one that a write still running holds.
std::optional<std::string> putInPlace(JournalSyscalls& sys, int dir, const std::string& temporary,
                                      const std::string& name) {
  if (sys.linkat(dir, temporary, dir, name) == 0) {
    sys.unlinkat(dir, temporary);
    return std::nullopt;
  }
  if (errno != EEXIST) {
    // A folder without hard links: where no note is, the rename puts it there.
    struct stat there {};
    if (sys.fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        sys.renameat(dir, temporary, dir, name) == 0) {
      return std::nullopt;
    }
    return std::strerror(errno);
  }
  const UniqueFd existing(sys.openat(dir, name, kReadFlags, 0));
  if (existing.valid() && sys.flock(existing.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return "a write that is still running holds the note there";
  }
  if (existing.valid() && !isAt(sys, dir, name, existing.get())) {
    return "another run has just written the note there";
  }
  if (sys.renameat(dir, temporary, dir, name) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace

HeldNote::HeldNote(JournalSyscalls& syscalls, std::string folder, std::string name, UniqueFd fd)
    : syscalls_(&syscalls), folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {}

bool HeldNote::stillThere() const {
  if (!held()) {
    return false;
  }
  const UniqueFd dir = openDirectory(*syscalls_, folder_);
  return dir.valid() && isAt(*syscalls_, dir.get(), name_, fd_.get());
}

std::optional<std::string> HeldNote::text() const {
  return held() ? plainFileText(*syscalls_, fd_.get()) : std::nullopt;
}

bool HeldNote::remove() const {
  if (!held()) {
    return true;
  }
  const UniqueFd dir = openDirectory(*syscalls_, folder_);
  if (!dir.valid()) {
    return false;
  }
  const std::optional<bool> at = whetherAt(*syscalls_, dir.get(), name_, fd_.get());
  if (!at) {
    return false;
  }
  if (!*at) {
    return true;  // gone already, or no longer this note
  }
  if (syscalls_->unlinkat(dir.get(), name_) != 0) {
    return errno == ENOENT;
  }
  syscalls_->syncToDisk(dir.get());
  return true;
}

TakenNote takeNote(JournalSyscalls& sys, const std::string& folder, const std::string& name,
                   const NoteLockWait& waitForLock) {
  TakenNote taken;
  const UniqueFd dir = openDirectory(sys, folder);
  if (!dir.valid()) {
    return taken;  // a folder that cannot be opened holds no note this run could use
  }
  for (;;) {
    UniqueFd fd(sys.openat(dir.get(), name, kReadFlags, 0));
    if (!fd.valid()) {
      taken.error = errno;
      // A symbolic link (which is never followed) or a socket is there but is
      // no note; any other failure may pass, and the note stays for a run
      // that can read it.
      taken.outcome = errno == ENOENT                    ? TakenNote::Outcome::Absent
                      : errno == ELOOP || errno == ENXIO ? TakenNote::Outcome::Taken
                                                         : TakenNote::Outcome::Unreadable;
      return taken;
    }
    if (!waitForLock(fd.get(), folder + "/" + name)) {
      taken.outcome = TakenNote::Outcome::Unlockable;
      return taken;
    }
    // A run that held it may have replaced or removed it meanwhile: then the
    // note at the name, if any, is taken anew.
    const std::optional<bool> at = whetherAt(sys, dir.get(), name, fd.get());
    struct stat open {};
    if (!at || (*at && sys.fstat(fd.get(), &open) != 0)) {
      taken.error = errno;
      taken.outcome = TakenNote::Outcome::Unreadable;
      return taken;
    }
    if (!*at) {
      continue;
    }
    taken.outcome = TakenNote::Outcome::Taken;
    if (S_ISREG(open.st_mode)) {
      taken.text = readBounded(sys, fd.get());
      if (!taken.text) {
        taken.error = errno;
        taken.outcome = TakenNote::Outcome::Unreadable;
        return taken;
      }
    }
    taken.note = HeldNote(sys, folder, name, std::move(fd));
    return taken;
  }
}

bool moveAside(JournalSyscalls& sys, const std::string& folder, const std::string& name) {
  const UniqueFd dir = openDirectory(sys, folder);
  const std::string aside = name + ".bad";
  return dir.valid() && sys.renameat(dir.get(), name, dir.get(), aside) == 0;
}

std::optional<std::string> writeNote(JournalSyscalls& sys, const std::string& folder, bool makeIfMissing,
                                     const std::string& name, const std::string& text, HeldNote& held) {
  if (makeIfMissing && !makeDirectories(sys, folder)) {
    return std::strerror(errno);
  }
  const UniqueFd dir = openDirectory(sys, folder);
  if (!dir.valid()) {
    return std::strerror(errno);
  }
  const std::string temporary = "." + name + ".tmp";
  UniqueFd fd = writeTemporary(sys, dir.get(), temporary, text);
  if (!fd.valid()) {
    return std::strerror(errno);
  }
  const bool replacing = held.held() && held.folder() == folder && held.name() == name && held.stillThere();
  std::optional<std::string> why;
  if (replacing) {
    if (sys.renameat(dir.get(), temporary, dir.get(), name) != 0) {
      why = std::strerror(errno);
    }
  } else {
    why = putInPlace(sys, dir.get(), temporary, name);
  }
  if (why) {
    const int error = errno;
    sys.unlinkat(dir.get(), temporary);
    errno = error;
    return why;
  }
  // In place and held, so that it is removed as any other; but until the
  // folder is synced a power cut may take it, which the caller must say.
  held = HeldNote(sys, folder, name, std::move(fd));
  if (!sys.syncToDisk(dir.get())) {
    return std::string("the folder could not be synced: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace kx20::journal
