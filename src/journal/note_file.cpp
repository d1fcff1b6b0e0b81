#include "journal/note_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "journal/durable_sync.h"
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

UniqueFd openDirectory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Creates the directory and any missing parent, each 0700.
bool makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open file is the one the folder names so.
bool isAt(int dir, const std::string& name, int fd) {
  struct stat open {};
  struct stat there {};
  return ::fstat(fd, &open) == 0 && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(open, there);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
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
std::optional<std::string> readBounded(int fd) {
  std::string text(kMaxNoteText + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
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

std::optional<std::string> plainFileText(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return readBounded(fd);
}

// A temporary file of the note's text, synced and locked, ready to be put in
// place; errno tells why not.
UniqueFd writeTemporary(int dir, const std::string& temporary, const std::string& text) {
  ::unlinkat(dir, temporary.c_str(), 0);  // left by a run that died while writing it
  UniqueFd fd(::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNoteMode));
  // fchmod: whatever the umask took away from the group.
  if (fd.valid() && ::fchmod(fd.get(), kNoteMode) == 0 && writeAll(fd.get(), text) && syncToDisk(fd.get()) &&
      ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return fd;
  }
  const int error = errno;
  fd.reset();
  ::unlinkat(dir, temporary.c_str(), 0);
  errno = error;
  return UniqueFd();
}

// Puts the temporary file at the name where no note is, or over a note that
// no run holds; never over one that a write still running holds.
std::optional<std::string> putInPlace(int dir, const std::string& temporary, const std::string& name) {
  if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::nullopt;
  }
  if (errno != EEXIST) {
    // A folder without hard links: where no note is, the rename puts it there.
    struct stat there {};
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0) {
      return std::nullopt;
    }
    return std::strerror(errno);
  }
  const UniqueFd existing(::openat(dir, name.c_str(), kReadFlags));
  if (existing.valid() && ::flock(existing.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return "a write that is still running holds the note there";
  }
  if (existing.valid() && !isAt(dir, name, existing.get())) {
    return "another run has just written the note there";
  }
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace

HeldNote::HeldNote(std::string folder, std::string name, UniqueFd fd)
    : folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {}

bool HeldNote::stillThere() const {
  const UniqueFd dir = openDirectory(folder_);
  return held() && dir.valid() && isAt(dir.get(), name_, fd_.get());
}

std::optional<std::string> HeldNote::text() const { return held() ? plainFileText(fd_.get()) : std::nullopt; }

bool HeldNote::remove() const {
  const UniqueFd dir = openDirectory(folder_);
  if (!dir.valid()) {
    return false;
  }
  if (!isAt(dir.get(), name_, fd_.get())) {
    return true;  // gone already, or no longer this note
  }
  if (::unlinkat(dir.get(), name_.c_str(), 0) != 0) {
    return errno == ENOENT;
  }
  syncToDisk(dir.get());
  return true;
}

TakenNote takeNote(const std::string& folder, const std::string& name, const NoteLockWait& waitForLock) {
  TakenNote taken;
  const UniqueFd dir = openDirectory(folder);
  if (!dir.valid()) {
    return taken;  // a folder that cannot be opened holds no note this run could use
  }
  for (;;) {
    UniqueFd fd(::openat(dir.get(), name.c_str(), kReadFlags));
    if (!fd.valid()) {
      taken.error = errno;
      // A symbolic link (which is never followed) is there but is no note.
      taken.outcome = errno == ENOENT                     ? TakenNote::Outcome::Absent
                      : errno == EACCES || errno == EPERM ? TakenNote::Outcome::Unreadable
                                                          : TakenNote::Outcome::Taken;
      return taken;
    }
    if (!waitForLock(fd.get(), folder + "/" + name)) {
      taken.outcome = TakenNote::Outcome::Unlockable;
      return taken;
    }
    // A run that held it may have replaced or removed it meanwhile: then the
    // note at the name, if any, is taken anew.
    if (isAt(dir.get(), name, fd.get())) {
      taken.text = plainFileText(fd.get());
      taken.outcome = TakenNote::Outcome::Taken;
      taken.note = HeldNote(folder, name, std::move(fd));
      return taken;
    }
  }
}

bool moveAside(const std::string& folder, const std::string& name) {
  const UniqueFd dir = openDirectory(folder);
  const std::string aside = name + ".bad";
  return dir.valid() && ::renameat(dir.get(), name.c_str(), dir.get(), aside.c_str()) == 0;
}

std::optional<std::string> writeNote(const std::string& folder, bool makeIfMissing, const std::string& name,
                                     const std::string& text, HeldNote& held) {
  if (makeIfMissing && !makeDirectories(folder)) {
    return std::strerror(errno);
  }
  const UniqueFd dir = openDirectory(folder);
  if (!dir.valid()) {
    return std::strerror(errno);
  }
  const std::string temporary = "." + name + ".tmp";
  UniqueFd fd = writeTemporary(dir.get(), temporary, text);
  if (!fd.valid()) {
    return std::strerror(errno);
  }
  const bool replacing = held.held() && held.folder() == folder && held.name() == name && held.stillThere();
  std::optional<std::string> why;
  if (replacing) {
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
      why = std::strerror(errno);
    }
  } else {
    why = putInPlace(dir.get(), temporary, name);
  }
  if (why) {
    const int error = errno;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    errno = error;
    return why;
  }
  syncToDisk(dir.get());
  held = HeldNote(folder, name, std::move(fd));
  return std::nullopt;
}

}  // namespace kx20::journal
