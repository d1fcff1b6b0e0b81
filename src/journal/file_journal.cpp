#include "journal/file_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/diagnostics.h"
#include "common/printable.h"
#include "executor/identify.h"

namespace kx20::journal {
namespace {

void cannotKeep(const std::string& what, const std::string& why) {
  kx20::diagnose("kx20 write journal: cannot keep a record in %s (%s): an interrupted write could not be recovered",
                 what.c_str(), why.c_str());
}

// What an account that may not write the shared folder can do about it.
std::string sharingAdvice(const JournalFolder& shared, int error) {
  if (error == ENOENT && !shared.howToMake.empty()) {
    return "; to share the journal with every account's runs, make it with: " + shared.howToMake;
  }
  if ((error != EACCES && error != EPERM) || shared.howToJoin.empty()) {
    return "";
  }
  return "; runs of other accounts will not see it: to share the journal, " + shared.howToJoin;
}

void cannotKeepDurably(const std::string& path, const std::string& why) {
  kx20::diagnose(
      "kx20 write journal: cannot keep a record in %s durably (%s): it is there, but after a power cut an "
      "interrupted write may not be recovered",
      printable(path).c_str(), why.c_str());
}

// A note rewritten by one run after another while this run waits is left to
// a later run rather than waited on without end.
constexpr int kMostWritersPerNote = 3;

void append(std::string& parts, std::size_t count, const std::string& what) {
  if (count > 0) {
    parts += (parts.empty() ? "" : "; ") + std::to_string(count) + " " + what;
  }
}

}  // namespace

FileJournal::FileJournal(ReaderWhereabouts reader, JournalFolder shared, std::optional<JournalFolder> own,
                         NoteSurroundings surroundings, std::shared_ptr<JournalSyscalls> syscalls)
    : reader_(std::move(reader)),
      shared_(std::move(shared)),
      own_(std::move(own)),
      surroundings_(std::move(surroundings)),
      syscalls_(std::move(syscalls)) {}

std::optional<std::string> FileJournal::recordName(const std::string& device, const ReaderWhereabouts& reader) {
  return noteFileName(device, reader.place, reader.serialNumber);
}

std::vector<const JournalFolder*> FileJournal::folders() const {
  std::vector<const JournalFolder*> folders{&shared_};
  if (own_) {
    folders.push_back(&*own_);
  }
  return folders;
}

// Every folder read once: whether a note is at this reader's place, and the
// names of the notes that may be owed to it, told by their names alone.
const std::vector<FileJournal::Listed>& FileJournal::listed() {
  if (!listed_) {
    listed_.emplace();
    const NamesOfReader ofThisReader(reader_.place, reader_.serialNumber);
    for (const JournalFolder* folder : folders()) {
      syscalls_->eachName(folder->path, [&](std::string_view name) {
        notedHere_ = notedHere_ || ofThisReader.notedHere(name);
        if (ofThisReader.mayBeOwed(name)) {
          listed_->push_back({folder, std::string(name)});
        }
      });
    }
  }
  return *listed_;
}

const std::vector<ReaderWhereabouts>& FileJournal::attached() {
  if (!attached_) {
    attached_ = surroundings_.attachedReaders ? surroundings_.attachedReaders() : std::vector<ReaderWhereabouts>{};
  }
  return *attached_;
}

// A reader with a serial takes the notes of its serial alone, wherever they
// were written, unless another reader attached has that serial too; one
// without takes those of its place, and those of another place only while
// nothing tells that they could be another's.
FileJournal::Whose FileJournal::whoseIs(const NoteName& name) {
  if (name.earlierRelease) {
    return Whose::ThisReader;
  }
  const bool here = name.place == reader_.place;
  if (name.serial) {
    if (!reader_.serialNumber || !serialOfNameIs(*name.serial, *reader_.serialNumber)) {
      return Whose::AnotherReader;
    }
    if (here) {
      return Whose::ThisReader;
    }
    const auto& readers = attached();
    const auto alike = std::count_if(readers.begin(), readers.end(), [&name](const ReaderWhereabouts& reader) {
      return reader.serialNumber && serialOfNameIs(*name.serial, *reader.serialNumber);
    });
    return alike > 1 ? Whose::Unsure : Whose::ThisReader;
  }
  if (reader_.serialNumber) {
    return Whose::AnotherReader;
  }
  if (here) {
    return Whose::ThisReader;
  }
  const auto& readers = attached();
  const bool couldBeAnother = std::any_of(readers.begin(), readers.end(), [&](const ReaderWhereabouts& reader) {
    return reader.place == name.place || (!reader.serialNumber && reader.place != reader_.place);
  });
  return couldBeAnother ? Whose::Unsure : Whose::ThisReader;
}

bool FileJournal::anyPending() {
  listed();
  return !notesLeftAlone_ && notedHere_;
}

std::optional<FileJournal::Owed> FileJournal::owedNote(const JournalFolder& where, const std::string& name,
                                                       const NoteName& parsed, Left& left) {
  if (parsed.earlierRelease && earlierReleasesNotesLeftAlone_) {
    ++left.earlier;
    return std::nullopt;
  }
  switch (whoseIs(parsed)) {
    case Whose::ThisReader:
      break;
    case Whose::Unsure:
      ++left.unsure;
      return std::nullopt;
    case Whose::AnotherReader:
      return std::nullopt;
  }
  const UniqueFd folder = openFolder(*syscalls_, where.path);
  // A note whose writer had to be waited for is read again: that run may have
  // marked or removed it meanwhile, or another run written its own there,
  // whose writer is then waited for in turn.
  std::optional<std::string> waitedFor;
  for (int waits = 0;; ++waits) {
    const ReadNote read = readNote(*syscalls_, folder.get(), name);
    switch (read.outcome) {
      case ReadNote::Outcome::Absent:
        return std::nullopt;
      case ReadNote::Outcome::Unreadable:
        ++left.unreadable;
        left.readError = read.error;
        return std::nullopt;
      case ReadNote::Outcome::Read:
      case ReadNote::Outcome::NoNote:
        break;
    }
    const auto record = read.outcome == ReadNote::Outcome::Read ? parseNoteText(read.text, parsed) : std::nullopt;
    if (!record) {
      // A link, a device node, a truncated or foreign file: never trusted, kept for a look.
      left.movedAside += moveAside(*syscalls_, folder.get(), name) ? 1 : 0;
      return std::nullopt;
    }
    // The third version's name kept a form of the serial; its text says it exactly.
    if (parsed.serial && record->serial != reader_.serialNumber) {
      return std::nullopt;
    }
    if (record->writer && record->writer != waitedFor) {
      if (waits == kMostWritersPerNote || !surroundings_.writerEnded(*record->writer, where.path + "/" + name)) {
        ++left.untold;
        return std::nullopt;
      }
      waitedFor = record->writer;
      continue;
    }
    return Owed{&where, name, read.id, read.written, record->note};
  }
}

void FileJournal::sayWhatIsLeft(const Left& left) const {
  std::string parts;
  append(parts, left.unsure,
         "may be another reader's (to settle them, run kx20 once with only the reader they were written for "
         "attached, or delete them once its mode is right)");
  append(parts, left.unreadable, std::string("this account may not read (") + std::strerror(left.readError) + ")");
  append(parts, left.untold, "were written by a run that this account cannot tell to have ended");
  append(parts, left.earlier, "are kx20's earlier release's, whose turn this run could not take");
  append(parts, left.movedAside, "are no notes of this tool, and were moved aside to NAME.bad");
  if (!parts.empty()) {
    std::string folders;
    for (const JournalFolder* folder : left.in) {
      folders += (folders.empty() ? "" : " and ") + printable(folder->path);
    }
    kx20::diagnose("kx20 write journal: notes of this reader's identity left in %s: %s", folders.c_str(),
                   parts.c_str());
  }
}

std::optional<macos::ModeNote> FileJournal::owed(const std::string& device) {
  owed_.clear();
  if (notesLeftAlone_ || !macos::isDeviceText(device)) {
    return std::nullopt;
  }
  Left left;
  for (const Listed& note : listed()) {
    if (!note.name.starts_with(device)) {
      continue;
    }
    if (const auto parsed = parseNoteFileName(note.name)) {
      const std::size_t leftBefore = left.count();
      if (auto found = owedNote(*note.folder, note.name, *parsed, left)) {
        owed_.push_back(std::move(*found));
      }
      if (left.count() != leftBefore && std::find(left.in.begin(), left.in.end(), note.folder) == left.in.end()) {
        left.in.push_back(note.folder);
      }
    }
  }
  sayWhatIsLeft(left);
  if (owed_.empty()) {
    return std::nullopt;
  }
  const auto latest =
      std::max_element(owed_.begin(), owed_.end(), [](const Owed& a, const Owed& b) { return a.written < b.written; });
  return latest->note;
}

void FileJournal::settle(const std::string& /*device*/) {
  std::size_t kept = 0;
  int error = 0;
  const JournalFolder* where = nullptr;
  for (const Owed& note : owed_) {
    const UniqueFd folder = openFolder(*syscalls_, note.folder->path);
    if (!folder.valid() || !removeNote(*syscalls_, folder.get(), note.name, note.id)) {
      ++kept;
      error = errno;
      where = note.folder;
    }
  }
  owed_.clear();
  if (kept > 0) {
    const std::string join = where->howToJoin.empty() ? "" : " (for this account to be one, " + where->howToJoin + ")";
    kx20::diagnose(
        "kx20 write journal: cannot remove %zu note%s of this reader from %s (%s): %s harmless, since a noted mode "
        "is put back only on a reader found in the write mode; a run of an account that may write there removes "
        "%s%s",
        kept, kept == 1 ? "" : "s", printable(where->path).c_str(), std::strerror(error),
        kept == 1 ? "it is" : "they are", kept == 1 ? "it" : "them", join.c_str());
  }
}

std::string FileJournal::thisRunsNote(const std::string& device, const macos::ModeNote& note) const {
  const std::optional<std::string> stamp = surroundings_.ownStamp ? surroundings_.ownStamp() : std::nullopt;
  return noteText({device, reader_.place, reader_.serialNumber, false}, {note, reader_.serialNumber, stamp});
}

void FileJournal::record(const std::string& device, std::uint8_t mode) {
  kept_ = OwnNote();
  if (!macos::isDeviceText(device)) {
    return;
  }
  const auto name = recordName(device, reader_);
  if (!name) {
    cannotKeep(printable(shared_.path),
               "a note's name for this reader's place and serial number would be longer than "
               "a file name may be");
    return;
  }
  const std::string text = thisRunsNote(device, {mode, macos::NoteCause::InterruptedWrite});
  const auto sharedRefused = writeNote(*syscalls_, shared_.path, shared_.makeIfMissing, *name, text, kept_);
  // A note in place but not yet sure to survive a power cut is this run's to
  // remove all the same; a second one elsewhere would outlive the write.
  if (!sharedRefused || kept_.kept()) {
    if (sharedRefused) {
      cannotKeepDurably(kept_.path(), *sharedRefused);
    }
    return;
  }
  const int error = errno;
  if (!own_) {
    cannotKeep(printable(shared_.path), *sharedRefused);
    return;
  }
  const auto ownRefused = writeNote(*syscalls_, own_->path, own_->makeIfMissing, *name, text, kept_);
  if (ownRefused) {
    if (kept_.kept()) {
      cannotKeepDurably(kept_.path(), *ownRefused);
    } else {
      cannotKeep(printable(shared_.path) + " (" + *sharedRefused + ") or in " + printable(own_->path), *ownRefused);
    }
    return;
  }
  kx20::diagnose(
      "kx20 write journal: cannot keep a record in %s (%s): it is kept in %s, where only this account's "
      "runs look%s",
      printable(shared_.path).c_str(), sharedRefused->c_str(), printable(own_->path).c_str(),
      sharingAdvice(shared_, error).c_str());
}

// Where record() could keep no note, there is none to mark; a note that a
// newer run has replaced or removed since is that run's, and stays as it is.
void FileJournal::markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) {
  if (!kept_.kept() || !macos::isDeviceText(device)) {
    return;
  }
  const std::string path = printable(kept_.path());
  if (!kept_.stillThere()) {
    kx20::diagnose("kx20 write journal: %s is no longer this run's note: it is left as another run left it",
                   path.c_str());
    return;
  }
  const std::string text = thisRunsNote(device, {mode, macos::NoteCause::UnconfirmedRestore});
  const std::string folder = kept_.folder();
  const std::string name = kept_.name();
  if (const auto refused = writeNote(*syscalls_, folder, false, name, text, kept_)) {
    kx20::diagnose(
        "kx20 write journal: cannot mark %s as left by a restore that could not be confirmed (%s): the next run "
        "takes it for an interrupted write's",
        path.c_str(), refused->c_str());
  }
}

void FileJournal::forget(const std::string& /*device*/) {
  const OwnNote note = std::exchange(kept_, OwnNote());
  if (!note.remove()) {
    kx20::diagnose(
        "kx20 write journal: cannot remove %s (%s): it stays, and is harmless, since a noted mode is put back only "
        "on a reader found in the write mode",
        printable(note.path()).c_str(), std::strerror(errno));
  }
}

void FileJournal::leaveNotesAlone() {
  const bool noteHere = anyPending();
  notesLeftAlone_ = true;
  if (noteHere) {
    kx20::diagnose(
        "kx20 write journal: a mode noted for this reader is not put back by this run: runs are not serialized, so "
        "the note may be a write's that is still running; the next run that takes the reader's turn puts it back");
  }
}

}  // namespace kx20::journal
