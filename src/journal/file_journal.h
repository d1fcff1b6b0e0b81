// The write journal on disk: one small text file per reader, named by its
// identity and its place (the key its runs take turns by), so that two readers
// that report one identity never share a note. Written durably (a temporary
// file synced to disk, renamed, and the folder synced) and never followed
// through a symbolic link. A record this tool cannot trust is moved aside; one
// this account may not read is left where it is.
//
// Records live in a folder that every run able to reach the reader shares, so
// that a write killed under one account is put back by a run under another:
// every account may read a note, and the folder's group may replace and remove
// it. Where that folder cannot be written, the account's own folder takes the
// record instead, and the run says so: only this account's runs will look there.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "executor/mode_journal.h"

namespace kx20::journal {

struct JournalFolder {
  std::string path;
  bool makeIfMissing = false;  // with its parents, each mode 0700
  // For an account that may not write it: how to join those that may.
  std::string howToJoin = {};
};

class FileJournal final : public macos::ModeJournal {
 public:
  // readerPlace: the place of the reader this run has; shared: where records
  // go; own: the account's folder, for when the shared one cannot be written
  // (none where there is no such fallback).
  FileJournal(const std::string& readerPlace, JournalFolder shared, std::optional<JournalFolder> own = std::nullopt);

  // A note of the reader at this place, and only of it.
  bool anyPending() override;
  std::optional<macos::ModeNote> pending(const std::string& device) override;
  void record(const std::string& device, std::uint8_t mode) override;
  // Rewrites this run's note, where record() kept it, with its cause.
  void markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) override;
  void forget(const std::string& device) override;

  // For a run that does not hold the reader's turn: a note it finds may be a
  // write's that is still running, so it puts no mode back (no note is
  // pending for it) and says so when one is there. Its own write still keeps
  // and removes its own note.
  void leaveNotesAlone();

  // A record is never longer; a longer file is not one.
  static constexpr std::size_t kMaxRecord = 128;

  // The name of the record of the reader with that identity at that place.
  static std::string recordName(const std::string& device, const std::string& readerPlace);
  // The text of a record: an interrupted write's in the first version of the
  // format, which every version of the tool reads; one with another cause in
  // the second, which names it.
  static std::string recordText(const std::string& device, std::uint8_t mode,
                                macos::NoteCause cause = macos::NoteCause::InterruptedWrite);

 private:
  // This run's note of the reader with that identity, and the names its notes
  // may have, this version's first.
  std::string noteName(const std::string& device) const;
  std::array<std::string, 2> noteNames(const std::string& device) const;
  std::vector<const JournalFolder*> folders() const;
  bool noteAtThePlace() const;

  std::string placeSuffix_;  // what the names of this reader's records end with
  JournalFolder shared_;
  std::optional<JournalFolder> own_;
  std::optional<JournalFolder> keptIn_;  // where this run's own note is, until it is forgotten
  bool notesLeftAlone_ = false;
};

}  // namespace kx20::journal
