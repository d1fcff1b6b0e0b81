#include "journal/file_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "common/diagnostics.h"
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
      path.c_str(), why.c_str());
}

}  // namespace

FileJournal::FileJournal(ReaderWhereabouts reader, JournalFolder shared, std::optional<JournalFolder> own,
                         NoteSurroundings surroundings, std::shared_ptr<JournalSyscalls> syscalls)
    : reader_(std::move(reader)),
      shared_(std::move(shared)),
      own_(std::move(own)),
      surroundings_(std::move(surroundings)),
      syscalls_(std::move(syscalls)) {}

std::vector<std::pair<std::string, NoteName>> FileJournal::notesIn(const std::string& folder) const {
  std::vector<std::pair<std::string, NoteName>> notes;
  for (std::string& name : syscalls_->namesIn(folder).value_or(std::vector<std::string>{})) {
    if (auto parsed = parseNoteFileName(name)) {
      notes.emplace_back(std::move(name), std::move(*parsed));
    }
  }
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return notes;
}

std::string FileJournal::recordName(const std::string& device, const ReaderWhereabouts& reader) {
  return noteFileName(device, reader.place, reader.serialNumber);
}

std::vector<const JournalFolder*> FileJournal::folders() const {
  std::vector<const JournalFolder*> folders{&shared_};
  if (own_) {
    folders.push_back(&*own_);
  }
  return folders;
}

std::vector<FileJournal::Candidate> FileJournal::notesOf(const std::string& device) const {
  const std::string place = placeInName(reader_.place);
  std::vector<Candidate> candidates;
  for (const JournalFolder* folder : folders()) {
    for (auto& [name, parsed] : notesIn(folder->path)) {
      if (parsed.device == device) {
        candidates.push_back({folder, name, std::move(parsed)});
      }
    }
  }
  // Stable: within a group the folders keep their order, the shared one first.
  const auto group = [&place](const Candidate& c) {
    return c.parsed.earlierRelease ? 1 : c.parsed.place == place ? 0 : 2;
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&group](const Candidate& a, const Candidate& b) { return group(a) < group(b); });
  return candidates;
}

bool FileJournal::noteAtThePlace() const {
  const std::string place = placeInName(reader_.place);
  for (const JournalFolder* folder : folders()) {
    for (const auto& [name, parsed] : notesIn(folder->path)) {
      if (parsed.earlierRelease || parsed.place == place) {
        return true;
      }
    }
  }
  return false;
}

bool FileJournal::anyPending() { return !notesLeftAlone_ && noteAtThePlace(); }

std::optional<macos::ModeNote> FileJournal::pending(const std::string& device) {
  if (notesLeftAlone_ || !macos::isDeviceText(device)) {
    return std::nullopt;
  }
  for (const Candidate& candidate : notesOf(device)) {
    if (auto note = takeIfOwed(candidate, device)) {
      return note;
    }
  }
  return std::nullopt;
}

std::optional<macos::ModeNote> FileJournal::takeIfOwed(const Candidate& candidate, const std::string& device) {
  const std::string path = candidate.folder->path + "/" + candidate.name;
  if (candidate.parsed.earlierRelease && earlierReleasesNotesLeftAlone_) {
    kx20::diagnose(
        "kx20 write journal: %s, a note of kx20's earlier release, is not put back by this run: %s, so the note may "
        "be a write's of that release that is still running; the next run that can take that turn puts it back",
        path.c_str(), earlierReleasesNotesLeftAlone_->c_str());
    return std::nullopt;
  }
  const Ownership ownership = ownerOf(candidate.parsed, reader_, surroundings_.attachedReaders);
  switch (ownership.owner) {
    case Ownership::Owner::ThisReader:
      break;
    case Ownership::Owner::AnotherReader:
      if (!ownership.why.empty()) {
        kx20::diagnose("kx20 write journal: %s is left alone: %s", path.c_str(), ownership.why.c_str());
      }
      return std::nullopt;
    case Ownership::Owner::Unsure:
      kx20::diagnose(
          "kx20 write journal: %s notes a mode owed to a reader of this identity that was at %s, but %s, so this run "
          "leaves it: to settle it, run kx20 once with that reader alone attached, or set that reader's mode back to "
          "the one the note gives and delete the note",
          path.c_str(), candidate.parsed.place.c_str(), ownership.why.c_str());
      return std::nullopt;
  }
  const bool elsewhere = !candidate.parsed.earlierRelease && candidate.parsed.place != placeInName(reader_.place);
  if (elsewhere && !surroundings_.takeTurnAt(candidate.parsed.place)) {
    kx20::diagnose(
        "kx20 write journal: %s is not put back by this run: it cannot take the turn at %s, where the "
        "note was written",
        path.c_str(), candidate.parsed.place.c_str());
    return std::nullopt;
  }
  const auto note = take(candidate, device);
  if (note && elsewhere) {
    kx20::diagnose("kx20 write journal: %s is this reader's, noted at %s before it was moved here", path.c_str(),
                   candidate.parsed.place.c_str());
  }
  return note;
}

// The note, held for the rest of the run; a file that is no note of this
// reader's is moved aside, one this account may not read stays.
std::optional<macos::ModeNote> FileJournal::take(const Candidate& candidate, const std::string& device) {
  const std::string& folder = candidate.folder->path;
  if (held_.held() && held_.folder() == folder && held_.name() == candidate.name) {
    // This run's own: it holds it already.
    const auto text = held_.text();
    const auto record = text ? parseNoteText(*text, device) : std::nullopt;
    return record ? std::optional(record->note) : std::nullopt;
  }
  TakenNote taken = takeNote(*syscalls_, folder, candidate.name, surroundings_.waitForLock);
  const std::string path = folder + "/" + candidate.name;
  switch (taken.outcome) {
    case TakenNote::Outcome::Absent:
      return std::nullopt;  // put back and removed by the run that held it
    case TakenNote::Outcome::Unreadable:
      kx20::diagnose("kx20 write journal: cannot read %s (%s): the mode it notes is not put back by this run",
                     path.c_str(), std::strerror(taken.error));
      return std::nullopt;
    case TakenNote::Outcome::Unlockable:
      kx20::diagnose(
          "kx20 write journal: cannot lock %s, so whether a write still runs cannot be told: the mode it "
          "notes is not put back by this run",
          path.c_str());
      return std::nullopt;
    case TakenNote::Outcome::Taken:
      break;
  }
  const std::optional<NoteRecord> record = taken.text ? parseNoteText(*taken.text, device) : std::nullopt;
  if (!record) {
    // A link, a device node, a truncated or foreign file: never trusted, kept for a look.
    taken.note.release();
    const bool moved = moveAside(*syscalls_, folder, candidate.name);
    kx20::diagnose("kx20 write journal: %s is not a record of this tool; %s", path.c_str(),
                   moved ? ("moved aside to " + candidate.name + ".bad").c_str() : "ignored");
    return std::nullopt;
  }
  // The name keeps a file-name-safe form of the serial; the text says it exactly.
  if (candidate.parsed.serial && record->serialNumber != reader_.serialNumber) {
    return std::nullopt;
  }
  held_ = std::move(taken.note);
  heldIsOwn_ = false;
  return record->note;
}

void FileJournal::record(const std::string& device, std::uint8_t mode) {
  held_ = HeldNote();
  heldIsOwn_ = false;
  if (!macos::isDeviceText(device)) {
    return;
  }
  const std::string name = recordName(device, reader_);
  const std::string text = noteText(device, {{mode, macos::NoteCause::InterruptedWrite}, reader_.serialNumber});
  const auto sharedRefused = writeNote(*syscalls_, shared_.path, shared_.makeIfMissing, name, text, held_);
  // A note in place but not yet sure to survive a power cut is this run's to
  // remove all the same; a second one elsewhere would outlive the write.
  heldIsOwn_ = held_.held();
  if (!sharedRefused || heldIsOwn_) {
    if (sharedRefused) {
      cannotKeepDurably(held_.path(), *sharedRefused);
    }
    return;
  }
  const int error = errno;
  if (!own_) {
    cannotKeep(shared_.path, *sharedRefused);
    return;
  }
  const auto ownRefused = writeNote(*syscalls_, own_->path, own_->makeIfMissing, name, text, held_);
  heldIsOwn_ = held_.held();
  if (ownRefused) {
    if (heldIsOwn_) {
      cannotKeepDurably(held_.path(), *ownRefused);
    } else {
      cannotKeep(shared_.path + " (" + *sharedRefused + ") or in " + own_->path, *ownRefused);
    }
    return;
  }
  kx20::diagnose(
      "kx20 write journal: cannot keep a record in %s (%s): it is kept in %s, where only this account's "
      "runs look%s",
      shared_.path.c_str(), sharedRefused->c_str(), own_->path.c_str(), sharingAdvice(shared_, error).c_str());
}

// Where record() could keep no note, there is none to mark; a note that a
// newer run has replaced or removed since is that run's, and stays as it is.
void FileJournal::markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) {
  if (!heldIsOwn_ || !held_.held() || !macos::isDeviceText(device)) {
    return;
  }
  const std::string path = held_.path();
  if (!held_.stillThere()) {
    kx20::diagnose("kx20 write journal: %s is no longer this run's note: it is left as another run wrote it",
                   path.c_str());
    return;
  }
  const std::string folder = held_.folder();
  const std::string name = held_.name();
  const std::string text = noteText(device, {{mode, macos::NoteCause::UnconfirmedRestore}, reader_.serialNumber});
  if (const auto refused = writeNote(*syscalls_, folder, false, name, text, held_)) {
    kx20::diagnose(
        "kx20 write journal: cannot mark %s as left by a restore that could not be confirmed (%s): the next run "
        "takes it for an interrupted write's",
        path.c_str(), refused->c_str());
  }
}

void FileJournal::forget(const std::string& device) {
  const auto name = held_.held() ? parseNoteFileName(held_.name()) : std::nullopt;
  if (!name || name->device != device) {
    return;
  }
  const HeldNote note = std::exchange(held_, HeldNote());
  heldIsOwn_ = false;
  if (!note.remove()) {
    kx20::diagnose(
        "kx20 write journal: cannot remove %s (%s): it stays until a run that may remove it takes its turn, "
        "and each run before puts the same mode back again",
        note.path().c_str(), std::strerror(errno));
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

void FileJournal::leaveEarlierReleasesNotesAlone(const std::string& why) { earlierReleasesNotesLeftAlone_ = why; }

}  // namespace kx20::journal
