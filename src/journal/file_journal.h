// The write journal on disk: one small text file per note (note_format.h),
// which names the reader by its identity, its place and, when it has one, its
// USB serial number, so that two readers that report one identity never share
// a note, and a reader moved to another port still finds its own.
//
// Which notes are a reader's: those of its identity and serial, wherever
// they were written; for a reader without a serial, those of its identity
// written at its place, or elsewhere while no reader is attached there and no
// other reader without a serial is attached at all. The earlier release noted
// the identity alone, and its notes are the identity's. What the executor
// does with them is its one rule (mode_journal.h), so a note that is not
// this reader's after all, or no longer true, never puts back an old mode on
// a reader that is not in the write mode.
//
// Notes live in a folder that every run able to reach the reader shares, so
// that a write killed under one account is put back by a run under another:
// every account may read a note, and the folder's group may replace and remove
// it. Where that folder cannot be written, the account's own folder takes the
// note instead, and the run says so: only this account's runs will look there.
// Each folder is read once in a run.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reader_whereabouts.h"
#include "executor/mode_journal.h"
#include "journal/journal_syscalls.h"
#include "journal/note_file.h"
#include "journal/note_format.h"

namespace kx20::journal {

struct JournalFolder {
  std::string path;
  bool makeIfMissing = false;  // with its parents, each mode 0700
  // For an account that may not write it: how to join those that may.
  std::string howToJoin = {};
  // Where it is missing: the command that makes it.
  std::string howToMake = {};
};

// Every reader attached now, this run's own among them.
using AttachedReaders = std::function<std::vector<ReaderWhereabouts>()>;

// What the journal needs of the run beyond its folders.
struct NoteSurroundings {
  // Asked at most once in a run, and only for a note of another place.
  AttachedReaders attachedReaders;
  // This run's stamp, which its notes carry; none where it cannot be told.
  std::function<std::optional<std::string>()> ownStamp;
  // Whether the run of the stamp, which wrote the note at the path, has
  // ended: waits while it runs, as a run waits for the reader's turn (it
  // raises when its patience runs out or a stop signal comes); false when
  // whether it runs cannot be told.
  std::function<bool(const std::string& stamp, const std::string& notePath)> writerEnded;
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
  std::optional<macos::ModeNote> owed(const std::string& device) override;
  void settle(const std::string& device) override;
  void record(const std::string& device, std::uint8_t mode) override;
  // Rewrites this run's note, where record() kept it, with its cause.
  void markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) override;
  void forget(const std::string& device) override;

  // For a run that does not hold the reader's turn: a note it finds may be a
  // write's that is still running, so none is owed to it, and it says so when
  // one is there. Its own write still keeps and removes its own note.
  void leaveNotesAlone();
  // For a run that could not take the earlier release's turn at the reader:
  // a note of that release's name may be its write's that is still running.
  void leaveEarlierReleasesNotesAlone() { earlierReleasesNotesLeftAlone_ = true; }

  // The name of this release's note of the reader with that identity; none
  // when its place and serial do not fit a file name.
  static std::optional<std::string> recordName(const std::string& device, const ReaderWhereabouts& reader);

 private:
  struct Listed {
    const JournalFolder* folder;
    std::string name;
  };
  struct Owed {
    const JournalFolder* folder;
    std::string name;
    FileId id;
    std::time_t written;
    macos::ModeNote note;
  };
  // What keeps a run from settling the notes of this reader's identity that
  // it finds, by kind: said in one line.
  struct Left {
    std::size_t unsure = 0;      // may be another reader's
    std::size_t unreadable = 0;  // this account may not read them
    std::size_t untold = 0;      // whether their write still runs cannot be told
    std::size_t earlier = 0;     // the earlier release's, whose turn this run does not hold
    std::size_t movedAside = 0;  // no notes of this tool
    int readError = 0;
    std::vector<const JournalFolder*> in;  // the folders they are in
    std::size_t count() const { return unsure + unreadable + untold + earlier + movedAside; }
  };
  enum class Whose { ThisReader, Unsure, AnotherReader };

  std::vector<const JournalFolder*> folders() const;
  // The names of the notes in the folders that may be owed to this reader;
  // each folder read once.
  const std::vector<Listed>& listed();
  const std::vector<ReaderWhereabouts>& attached();
  Whose whoseIs(const NoteName& name);
  // The note, read, when it is owed to this reader and its write has ended;
  // else what kept it from being so, counted in `left`.
  std::optional<Owed> owedNote(const JournalFolder& where, const std::string& name, const NoteName& parsed, Left& left);
  void sayWhatIsLeft(const Left& left) const;
  // The text of this run's note of the reader.
  std::string thisRunsNote(const std::string& device, const macos::ModeNote& note) const;

  ReaderWhereabouts reader_;
  JournalFolder shared_;
  std::optional<JournalFolder> own_;
  NoteSurroundings surroundings_;
  std::shared_ptr<JournalSyscalls> syscalls_;
  std::optional<std::vector<Listed>> listed_;
  bool notedHere_ = false;  // a note in the folders is at this reader's place
  std::optional<std::vector<ReaderWhereabouts>> attached_;
  std::vector<Owed> owed_;  // what owed() found, for settle()
  OwnNote kept_;            // the note this run's write keeps, while it does
  bool notesLeftAlone_ = false;
  bool earlierReleasesNotesLeftAlone_ = false;
};

}  // namespace kx20::journal
