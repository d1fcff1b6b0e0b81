#include "journal/note_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "journal/note_format.h"

namespace kx20::journal {
namespace {

constexpr mode_t kDirectoryMode = 0700;
// Every account may read a note, so that any run that takes the reader's turn
// can put its mode back; the folder's group may also replace and remove it.
constexpr mode_t kNoteMode = 0664;
// Never through a link, never blocking (a FIFO planted there would block an open).
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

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

FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Whether the folder's name leads to that file now; none, with errno set,
// when the system could not tell.
std::optional<bool> whetherAt(JournalSyscalls& sys, int folder, const std::string& name, const FileId& id) {
  struct stat there {};
  if (sys.fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::optional(false) : std::nullopt;
  }
  return idOf(there) == id;
}

std::optional<FileId> idOfOpen(JournalSyscalls& sys, int fd) {
  struct stat open {};
  if (sys.fstat(fd, &open) != 0) {
    return std::nullopt;
  }
  return idOf(open);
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

// A temporary file of the note's text, synced, ready to be put in place;
// errno tells why not.
UniqueFd writeTemporary(JournalSyscalls& sys, int folder, const std::string& temporary, const std::string& text) {
  sys.unlinkat(folder, temporary);  // left by a run that died while writing it
  UniqueFd fd(sys.openat(folder, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNoteMode));
  // fchmod: whatever the umask took away from the group.
  if (fd.valid() && sys.fchmod(fd.get(), kNoteMode) == 0 && writeAll(sys, fd.get(), text) && sys.syncToDisk(fd.get())) {
    return fd;
  }
  const int error = errno;
  fd.reset();
  sys.unlinkat(folder, temporary);
  errno = error;
  return UniqueFd();
}

// Puts the temporary file at the name where no file is: never over a note,
// which may be another reader's or one this run may not settle.
std::optional<std::string> putInPlace(JournalSyscalls& sys, int folder, const std::string& temporary,
                                      const std::string& name) {
  if (sys.linkat(folder, temporary, folder, name) == 0) {
    sys.unlinkat(folder, temporary);
    return std::nullopt;
  }
  if (errno == EEXIST) {
    return std::string("a note is there already, which this run may not replace");
  }
  // A folder without hard links: where no file is, the rename puts it there.
  struct stat there {};
  if (sys.fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
      sys.renameat(folder, temporary, folder, name) == 0) {
    return std::nullopt;
  }
  return std::strerror(errno);
}

}  // namespace

UniqueFd openFolder(JournalSyscalls& sys, const std::string& path) {
  return UniqueFd(sys.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ReadNote readNote(JournalSyscalls& sys, int folder, const std::string& name) {
  ReadNote read;
  const UniqueFd fd(sys.openat(folder, name, kReadFlags, 0));
  if (!fd.valid()) {
    read.error = errno;
    // A symbolic link (which is never followed) or a socket is there but is
    // no note; any other failure may pass, and the note stays for a run that
    // can read it.
    read.outcome = errno == ENOENT                    ? ReadNote::Outcome::Absent
                   : errno == ELOOP || errno == ENXIO ? ReadNote::Outcome::NoNote
                                                      : ReadNote::Outcome::Unreadable;
    return read;
  }
  struct stat info {};
  if (sys.fstat(fd.get(), &info) != 0) {
    read.error = errno;
    read.outcome = ReadNote::Outcome::Unreadable;
    return read;
  }
  read.id = idOf(info);
  read.written = info.st_mtime;
  if (!S_ISREG(info.st_mode)) {
    read.outcome = ReadNote::Outcome::NoNote;
    return read;
  }
  auto text = readBounded(sys, fd.get());
  if (!text) {
    read.error = errno;
    read.outcome = ReadNote::Outcome::Unreadable;
    return read;
  }
  read.text = std::move(*text);
  read.outcome = read.text.size() > kMaxNoteText ? ReadNote::Outcome::NoNote : ReadNote::Outcome::Read;
  return read;
}

bool removeNote(JournalSyscalls& sys, int folder, const std::string& name, const FileId& id) {
  const std::optional<bool> at = whetherAt(sys, folder, name, id);
  if (!at) {
    return false;
  }
  if (!*at) {
    return true;  // gone already, or no longer this note
  }
  return sys.unlinkat(folder, name) == 0 || errno == ENOENT;
}

bool moveAside(JournalSyscalls& sys, int folder, const std::string& name) {
  return sys.renameat(folder, name, folder, asideNameOf(name)) == 0;
}

OwnNote::OwnNote(JournalSyscalls& syscalls, std::string folder, std::string name, UniqueFd fd)
    : syscalls_(&syscalls), folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {}

bool OwnNote::stillThere() const {
  if (!kept()) {
    return false;
  }
  const UniqueFd folder = openFolder(*syscalls_, folder_);
  const auto id = idOfOpen(*syscalls_, fd_.get());
  return folder.valid() && id && whetherAt(*syscalls_, folder.get(), name_, *id).value_or(false);
}

bool OwnNote::remove() const {
  if (!kept()) {
    return true;
  }
  const UniqueFd folder = openFolder(*syscalls_, folder_);
  const auto id = idOfOpen(*syscalls_, fd_.get());
  return folder.valid() && id && removeNote(*syscalls_, folder.get(), name_, *id);
}

std::optional<std::string> writeNote(JournalSyscalls& sys, const std::string& folder, bool makeIfMissing,
                                     const std::string& name, const std::string& text, OwnNote& own) {
  if (makeIfMissing && !makeDirectories(sys, folder)) {
    return std::strerror(errno);
  }
  const UniqueFd dir = openFolder(sys, folder);
  if (!dir.valid()) {
    return std::strerror(errno);
  }
  const std::string temporary = temporaryNameOf(name);
  UniqueFd fd = writeTemporary(sys, dir.get(), temporary, text);
  if (!fd.valid()) {
    return std::strerror(errno);
  }
  const bool replacing = own.kept() && own.folder() == folder && own.name() == name && own.stillThere();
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
  // In place and kept, so that it is removed as any other; but until the
  // folder is synced a power cut may take it, which the caller must say.
  own = OwnNote(sys, folder, name, std::move(fd));
  if (!sys.syncToDisk(dir.get())) {
    return std::string("the folder could not be synced: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace kx20::journal
