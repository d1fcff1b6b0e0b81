// A note's file as runs share it. No run locks a note: whether the run that
// wrote one still runs is told by the stamp in its text, so no account that
// may read the folder can hold another run off. A note is written durably (a
// temporary file synced to disk, linked into place, and the folder synced),
// never over a file already at its name, and never followed through a
// symbolic link; every system call goes through the journal's JournalSyscalls.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "journal/journal_syscalls.h"

namespace kx20::journal {

// Which file a name led to, so that a run removes or replaces only the note
// it read or wrote, not one put there since.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct ReadNote {
  enum class Outcome {
    Read,        // text holds it
    Absent,      // no file of that name (any more)
    Unreadable,  // this account may not open it, or the system failed to read it (errno in error)
    NoNote,      // there, but no plain file of a note's size: no note of this tool
  };
  Outcome outcome = Outcome::Absent;
  std::string text;
  FileId id;
  std::time_t written = 0;  // when its text was last written, to the second
  int error = 0;
};

// The note of that name in the folder, read at most one byte past a note's size.
ReadNote readNote(JournalSyscalls& sys, int folder, const std::string& name);

// Removes the file of that name where it is still the one read; false, with
// errno set, when the folder refused. Not synced: a note that comes back
// after a power cut is one whose mode is back, which the journal's rule
// leaves alone.
bool removeNote(JournalSyscalls& sys, int folder, const std::string& name, const FileId& id);

// Moves a file that is no note of this tool aside, to NAME.bad; false when it could not.
bool moveAside(JournalSyscalls& sys, int folder, const std::string& name);

UniqueFd openFolder(JournalSyscalls& sys, const std::string& path);

// The note a write keeps, from before it switches the reader until the mode is back.
class OwnNote {
 public:
  OwnNote() = default;
  OwnNote(JournalSyscalls& syscalls, std::string folder, std::string name, UniqueFd fd);

  bool kept() const { return fd_.valid(); }
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  std::string path() const { return folder_ + "/" + name_; }
  // Whether the file at the note's name is still the one this run wrote.
  bool stillThere() const;
  // Removes the note where it is still this run's; false, with errno set,
  // when the folder refused.
  bool remove() const;

 private:
  JournalSyscalls* syscalls_ = nullptr;  // outlives the note: the journal's own
  std::string folder_;
  std::string name_;
  UniqueFd fd_;
};

// Writes the text durably as the note of that name in the folder: where no
// file is at the name, or over `own` where that is still there. None on
// success, else why not; where only the folder's sync failed, the note is in
// place and kept all the same.
std::optional<std::string> writeNote(JournalSyscalls& sys, const std::string& folder, bool makeIfMissing,
                                     const std::string& name, const std::string& text, OwnNote& own);

}  // namespace kx20::journal
