// The write journal on disk: one small text file per note (note_format.h),
// which names the reader by its identity, its place and, when it has one, its
// USB serial number, so that two readers that report one identity never share
// a note, and a reader moved to another port still finds its own. Notes are
// held locked by the run that acts on them (note_file.h). A file this tool
// cannot trust is moved aside; one this account may not read is left where it
// is.
//
// Notes live in a folder that every run able to reach the reader shares, so
// that a write killed under one account is put back by a run under another:
// every account may read a note, and the folder's group may replace and remove
// it. Where that folder cannot be written, the account's own folder takes the
// note instead, and the run says so: only this account's runs will look there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/reader_whereabouts.h"
#include "executor/mode_journal.h"
#include "journal/journal_syscalls.h"
#include "journal/note_file.h"
#include "journal/note_format.h"
#include "journal/note_owner.h"

namespace kx20::journal {

struct JournalFolder {
  std::string path;
  bool makeIfMissing = false;  // with its parents, each mode 0700
  // For an account that may not write it: how to join those that may.
  std::string howToJoin = {};
  // Where it is missing: the command that makes it.
  std::string howToMake = {};
};

// What the journal needs of the run beyond its folders.
struct NoteSurroundings {
  // Asked only when a note of this reader's identity waits at another place.
  AttachedReaders attachedReaders;
  // Takes, for the rest of the run, the turn of the reader place a note of
  // another place names (file-name-safe, as in the name), so that no run
  // still at that place is live; false when it cannot be had.
  std::function<bool(const std::string& notedPlace)> takeTurnAt;
  NoteLockWait waitForLock;
};

class FileJournal final : public macos::ModeJournal {
 public:
  // reader: the reader this run has; shared: where notes go; own: the
  // account's folder, for when the shared one cannot be written (none where
  // there is no such fallback); syscalls: how it reaches the folders.
  FileJournal(ReaderWhereabouts reader, JournalFolder shared, std::optional<JournalFolder> own,
              NoteSurroundings surroundings, std::shared_ptr<JournalSyscalls> syscalls = makeSystemJournalSyscalls());

  // A note at this reader's place, of any identity: the reader may still be
  // carrying out a killed write's last command.
  bool anyPending() override;
  // The note owed to this reader: at its place, else one of its identity at
  // another place that can only be its own, else one of the earlier release.
  // The run holds it from here on.
  std::optional<macos::ModeNote> pending(const std::string& device) override;
  void record(const std::string& device, std::uint8_t mode) override;
  // Rewrites this run's note, where record() kept it, with its cause.
  void markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) override;
  // Removes the note this run holds: the one it put back, or its own.
  void forget(const std::string& device) override;

  // For a run that does not hold the reader's turn: a note it finds may be a
  // write's that is still running, so it puts no mode back (no note is
  // pending for it) and says so when one is there. Its own write still keeps
  // and removes its own note.
  void leaveNotesAlone();
  // For a run that could not take the earlier release's turn at the reader:
  // a note of that release's name may be its write's that is still running.
  void leaveEarlierReleasesNotesAlone(const std::string& why);

  // The name of this release's note of the reader with that identity.
  static std::string recordName(const std::string& device, const ReaderWhereabouts& reader);

 private:
  struct Candidate {
    const JournalFolder* folder;
    std::string name;
    NoteName parsed;
  };
  std::vector<const JournalFolder*> folders() const;
  // Every note of the identity in the folders, this place's first, then the
  // earlier release's, then those of other places, each group by name.
  std::vector<Candidate> notesOf(const std::string& device) const;
  // The names of the files in the folder that are notes, as they name themselves.
  std::vector<std::pair<std::string, NoteName>> notesIn(const std::string& folder) const;
  std::optional<macos::ModeNote> takeIfOwed(const Candidate& candidate, const std::string& device);
  std::optional<macos::ModeNote> take(const Candidate& candidate, const std::string& device);
  bool noteAtThePlace() const;

  ReaderWhereabouts reader_;
  JournalFolder shared_;
  std::optional<JournalFolder> own_;
  NoteSurroundings surroundings_;
  std::shared_ptr<JournalSyscalls> syscalls_;
  HeldNote held_;           // the note this run acts on or keeps, while it does
  bool heldIsOwn_ = false;  // held_ is the note this run's own write keeps
  bool notesLeftAlone_ = false;
  std::optional<std::string> earlierReleasesNotesLeftAlone_;
};

}  // namespace kx20::journal
