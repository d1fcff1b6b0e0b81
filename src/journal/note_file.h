// A note's file as runs share it: a run holds the note it acts on locked, and
// a write holds its own note locked from before it switches the reader until
// the mode is back. So a note that another run holds is a write that is still
// running, whatever port or device node it reached the reader through, and no
// run replaces or removes a note that another run holds.
//
// Written durably (a temporary file synced to disk, linked or renamed into
// place, and the folder synced) and never followed through a symbolic link;
// every system call goes through the journal's JournalSyscalls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "journal/journal_syscalls.h"

namespace kx20::journal {

// Waits until the open note can be locked (exclusively), as a run waits for
// the reader's turn: false when it cannot be locked at all. It may raise, as
// that wait does, when its patience runs out or a stop signal comes.
using NoteLockWait = std::function<bool(int fd, const std::string& path)>;

class HeldNote {
 public:
  HeldNote() = default;
  HeldNote(JournalSyscalls& syscalls, std::string folder, std::string name, UniqueFd fd);

  bool held() const { return fd_.valid(); }
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  std::string path() const { return folder_ + "/" + name_; }
  // Whether the file at the note's name is still the one held.
  bool stillThere() const;
  // Its text, as takeNote reads it.
  std::optional<std::string> text() const;
  // Removes the note from its folder, where it is still the one held; false,
  // with errno set, when the folder refused.
  bool remove() const;
  void release() { fd_.reset(); }

 private:
  JournalSyscalls* syscalls_ = nullptr;  // outlives the note: the journal's own
  std::string folder_;
  std::string name_;
  UniqueFd fd_;
};

struct TakenNote {
  enum class Outcome {
    Taken,       // held, its text read; or there but no file that could be a note, and not held
    Absent,      // no file of that name
    Unreadable,  // this account may not open it, or the system failed to read it (errno in error)
    Unlockable,  // it cannot be locked, so whether a write still holds it cannot be told
  };
  Outcome outcome = Outcome::Absent;
  HeldNote note;
  // Its text, at most one byte more than a note may have; none when it is no
  // plain file (a device node, a FIFO).
  std::optional<std::string> text;
  int error = 0;
};

// Opens and locks the note in the folder, waiting for a run that holds it.
TakenNote takeNote(JournalSyscalls& sys, const std::string& folder, const std::string& name,
                   const NoteLockWait& waitForLock);

// Moves a file that is no note of this tool aside, to NAME.bad; false when it could not.
bool moveAside(JournalSyscalls& sys, const std::string& folder, const std::string& name);

// Writes the text durably as the note of that name in the folder and holds
// it: over `held` where that is the note of the name, else only where no
// other run holds a note of the name. None on success, else why not; where
// only the folder's sync failed, the note is in place and held all the same.
std::optional<std::string> writeNote(JournalSyscalls& sys, const std::string& folder, bool makeIfMissing,
                                     const std::string& name, const std::string& text, HeldNote& held);

}  // namespace kx20::journal
