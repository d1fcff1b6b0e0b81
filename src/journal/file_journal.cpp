#include "journal/file_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_name.h"
#include "common/unique_fd.h"
#include "executor/identify.h"
#include "executor/mode.h"
#include "journal/durable_sync.h"

namespace kx20::journal {
namespace {

constexpr mode_t kDirectoryMode = 0700;
// Every account may read a note, so that any run that holds the reader's turn
// can put its mode back; the folder's group may also replace and remove it.
constexpr mode_t kRecordMode = 0664;
// The first version notes an interrupted write; the second adds the cause.
constexpr std::string_view kHeader = "kx20 write journal 1\n";
constexpr std::string_view kCausedHeader = "kx20 write journal 2\n";
constexpr macos::NoteCause kCauses[] = {macos::NoteCause::InterruptedWrite, macos::NoteCause::UnconfirmedRestore};
constexpr std::string_view kRecordSuffix = ".journal";
constexpr char kPlaceMark = '@';

void cannotKeep(const std::string& what, const char* why) {
  kx20::diagnose("kx20 write journal: cannot keep a record in %s (%s): an interrupted write could not be recovered",
                 what.c_str(), why);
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

UniqueFd openDirectory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

const char* causeName(macos::NoteCause cause) {
  switch (cause) {
    case macos::NoteCause::InterruptedWrite:
      return "interrupted_write";
    case macos::NoteCause::UnconfirmedRestore:
      return "unconfirmed_restore";
  }
  return "";
}

std::string recordBody(const std::string& device, std::uint8_t mode) {
  return "device=" + device + "\nmode=" + std::to_string(mode) + "\n";
}

std::string causedRecordText(const std::string& device, std::uint8_t mode, macos::NoteCause cause) {
  return std::string(kCausedHeader) + recordBody(device, mode) + "cause=" + causeName(cause) + "\n";
}

// The note in a record's text, or none when it is not exactly a record of
// this device in either version.
std::optional<macos::ModeNote> parseRecord(std::string_view text, const std::string& device) {
  for (std::uint8_t mode = 0; mode <= macos::kMaxMode; ++mode) {
    if (text == FileJournal::recordText(device, mode, macos::NoteCause::InterruptedWrite)) {
      return macos::ModeNote{mode, macos::NoteCause::InterruptedWrite};
    }
    for (const macos::NoteCause cause : kCauses) {
      if (text == causedRecordText(device, mode, cause)) {
        return macos::ModeNote{mode, cause};
      }
    }
  }
  return std::nullopt;
}

// Reads at most one byte more than a record may have.
std::optional<std::string> readBounded(int fd) {
  std::string text(FileJournal::kMaxRecord + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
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

// A note of a reader at that place, or one of an earlier version, which named
// the reader by its identity alone (IDENTITY.journal).
bool namesThePlace(std::string_view name, const std::string& placeSuffix) {
  if (name.ends_with(placeSuffix)) {
    return true;
  }
  return name.ends_with(kRecordSuffix) && name.find(kPlaceMark) == std::string_view::npos &&
         macos::isDeviceText(std::string(name.substr(0, name.size() - kRecordSuffix.size())));
}

bool holdsRecordAt(const std::string& folder, const std::string& placeSuffix) {
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (namesThePlace(entry->d_name, placeSuffix)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The note recorded under that name in the folder for the device. A file that
// is there but is no record of this tool is moved aside; one this account may
// not read stays.
std::optional<macos::ModeNote> readRecord(const std::string& folder, const std::string& name,
                                          const std::string& device) {
  // A folder that cannot be opened holds no record this run could use; a
  // write that needs one says so when it tries.
  const UniqueFd dir = openDirectory(folder);
  if (!dir.valid()) {
    return std::nullopt;
  }
  const UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) {
    return std::nullopt;
  }
  if (!fd.valid() && (errno == EACCES || errno == EPERM)) {
    kx20::diagnose("kx20 write journal: cannot read %s/%s (%s): the mode it notes is not put back by this run",
                   folder.c_str(), name.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::string> text;
  if (fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    text = readBounded(fd.get());
  }
  const std::optional<macos::ModeNote> note = text ? parseRecord(*text, device) : std::nullopt;
  if (!note) {
    // A link, a device node, a truncated or foreign file: never trusted, kept for a look.
    const std::string aside = name + ".bad";
    const bool moved = ::renameat(dir.get(), name.c_str(), dir.get(), aside.c_str()) == 0;
    kx20::diagnose("kx20 write journal: %s/%s is not a record of this tool; %s", folder.c_str(), name.c_str(),
                   moved ? ("moved aside to " + aside).c_str() : "ignored");
  }
  return note;
}

// Writes the record durably into the folder; on failure errno tells why.
bool writeRecord(const JournalFolder& folder, const std::string& name, const std::string& text) {
  if (folder.makeIfMissing && !makeDirectories(folder.path)) {
    return false;
  }
  const UniqueFd dir = openDirectory(folder.path);
  if (!dir.valid()) {
    return false;
  }
  const std::string temporary = "." + name + ".tmp";
  ::unlinkat(dir.get(), temporary.c_str(), 0);  // left by a run that died while writing it
  UniqueFd fd(
      ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode));
  // fchmod: whatever the umask took away from the group.
  const bool written =
      fd.valid() && ::fchmod(fd.get(), kRecordMode) == 0 && writeAll(fd.get(), text) && syncToDisk(fd.get());
  int error = errno;
  fd.reset();
  if (written && ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0) {
    syncToDisk(dir.get());
    return true;
  }
  error = written ? errno : error;
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  errno = error;
  return false;
}

// What the names of the records of the reader at that place end with.
std::string placeSuffix(const std::string& readerPlace) {
  return kPlaceMark + fileNameSafe(readerPlace) + std::string(kRecordSuffix);
}

// What an account that may not write the shared folder can do about it.
std::string joinAdvice(const JournalFolder& shared, int error) {
  if ((error != EACCES && error != EPERM) || shared.howToJoin.empty()) {
    return "";
  }
  return "; runs of other accounts will not see it: to share the journal, " + shared.howToJoin;
}

}  // namespace

FileJournal::FileJournal(const std::string& readerPlace, JournalFolder shared, std::optional<JournalFolder> own)
    : placeSuffix_(placeSuffix(readerPlace)), shared_(std::move(shared)), own_(std::move(own)) {}

std::string FileJournal::recordName(const std::string& device, const std::string& readerPlace) {
  return device + placeSuffix(readerPlace);
}

std::string FileJournal::recordText(const std::string& device, std::uint8_t mode, macos::NoteCause cause) {
  return cause == macos::NoteCause::InterruptedWrite ? std::string(kHeader) + recordBody(device, mode)
                                                     : causedRecordText(device, mode, cause);
}

std::string FileJournal::noteName(const std::string& device) const { return device + placeSuffix_; }

// The note of an earlier version was named by the identity alone.
std::array<std::string, 2> FileJournal::noteNames(const std::string& device) const {
  return {noteName(device), device + std::string(kRecordSuffix)};
}

std::vector<const JournalFolder*> FileJournal::folders() const {
  std::vector<const JournalFolder*> folders{&shared_};
  if (own_) {
    folders.push_back(&*own_);
  }
  return folders;
}

bool FileJournal::noteAtThePlace() const {
  for (const JournalFolder* folder : folders()) {
    if (holdsRecordAt(folder->path, placeSuffix_)) {
      return true;
    }
  }
  return false;
}

bool FileJournal::anyPending() { return !notesLeftAlone_ && noteAtThePlace(); }

std::optional<macos::ModeNote> FileJournal::pending(const std::string& device) {
  if (notesLeftAlone_ || !macos::isDeviceText(device)) {
    return std::nullopt;
  }
  for (const JournalFolder* folder : folders()) {
    for (const std::string& name : noteNames(device)) {
      if (const auto note = readRecord(folder->path, name, device)) {
        return note;
      }
    }
  }
  return std::nullopt;
}

void FileJournal::record(const std::string& device, std::uint8_t mode) {
  keptIn_.reset();
  if (!macos::isDeviceText(device)) {
    return;
  }
  const std::string name = noteName(device);
  const std::string text = recordText(device, mode);
  if (writeRecord(shared_, name, text)) {
    keptIn_ = shared_;
    return;
  }
  const int error = errno;
  const std::string why = std::strerror(error);
  if (!own_) {
    cannotKeep(shared_.path, why.c_str());
    return;
  }
  if (!writeRecord(*own_, name, text)) {
    cannotKeep(shared_.path + " (" + why + ") or in " + own_->path, std::strerror(errno));
    return;
  }
  keptIn_ = own_;
  kx20::diagnose(
      "kx20 write journal: cannot keep a record in %s (%s): it is kept in %s, where only this account's "
      "runs look%s",
      shared_.path.c_str(), why.c_str(), own_->path.c_str(), joinAdvice(shared_, error).c_str());
}

// Where record() could keep no note, there is none to mark.
void FileJournal::markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) {
  if (!keptIn_ || !macos::isDeviceText(device)) {
    return;
  }
  const std::string name = noteName(device);
  if (!writeRecord(*keptIn_, name, recordText(device, mode, macos::NoteCause::UnconfirmedRestore))) {
    kx20::diagnose(
        "kx20 write journal: cannot mark %s/%s as left by a restore that could not be confirmed (%s): the next run "
        "takes it for an interrupted write's",
        keptIn_->path.c_str(), name.c_str(), std::strerror(errno));
  }
}

// The note of an earlier version goes too: its mode is back as well.
void FileJournal::forget(const std::string& device) {
  keptIn_.reset();
  if (!macos::isDeviceText(device)) {
    return;
  }
  for (const JournalFolder* folder : folders()) {
    const UniqueFd dir = openDirectory(folder->path);
    if (!dir.valid()) {
      continue;
    }
    for (const std::string& name : noteNames(device)) {
      if (::unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT) {
        continue;
      }
      kx20::diagnose(
          "kx20 write journal: cannot remove %s/%s (%s): it stays until a run that may remove it takes its turn, "
          "and each run before puts the same mode back again",
          folder->path.c_str(), name.c_str(), std::strerror(errno));
    }
  }
}

void FileJournal::leaveNotesAlone() {
  notesLeftAlone_ = true;
  if (noteAtThePlace()) {
    kx20::diagnose(
        "kx20 write journal: a mode noted for this reader is not put back by this run: runs are not serialized, so "
        "the note may be a write's that is still running; the next run that takes the reader's turn puts it back");
  }
}

}  // namespace kx20::journal
