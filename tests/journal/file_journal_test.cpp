#include "journal/file_journal.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error_code.h"
#include "support/files.h"
#include "support/outcome.h"
#include "support/reader_fixtures.h"
#include "support/temp_dir.h"

namespace kx20::macos {

void PrintTo(const ModeNote& note, std::ostream* os) {
  *os << "mode " << static_cast<int>(note.mode)
      << (note.cause == NoteCause::UnconfirmedRestore ? ", unconfirmed restore" : ", interrupted write");
}

}  // namespace kx20::macos

namespace kx20::journal {
namespace {

const std::string kDevice = testsupport::kIdentity;
const std::string kOtherDevice = "0A0B0C0D0E0F101112";
// The reader's place, as its runs take turns by it.
const std::string kPlace = "location-0x01100000";
const std::string kOtherPlace = "/tmp/kx20-sim.x/b.sock";

using Scratch = testsupport::TempDir;
using testsupport::exists;
using testsupport::fileText;
using testsupport::outcomeOf;

mode_t permissions(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

JournalFolder madeWhenMissing(const std::string& path) { return {path, true}; }

using macos::ModeNote;
using macos::NoteCause;

ModeNote interrupted(std::uint8_t mode) { return {mode, NoteCause::InterruptedWrite}; }
ModeNote unconfirmed(std::uint8_t mode) { return {mode, NoteCause::UnconfirmedRestore}; }

const ReaderWhereabouts kReader{kPlace, std::nullopt};

std::string recordOf(const std::string& folder, const std::string& device = kDevice) {
  return folder + "/" + FileJournal::recordName(device, kReader);
}

std::string textOf(std::uint8_t mode, NoteCause cause = NoteCause::InterruptedWrite,
                   const std::string& device = kDevice) {
  return noteText(device, {{mode, cause}, std::nullopt});
}

bool lockIfFree(int fd, const std::string& path);

// What a journal's run meets beyond its folders: by default it is the one
// reader attached and finds no other run holding a note.
struct World {
  std::vector<ReaderWhereabouts> attached;
  std::vector<std::string> turnsTaken;
  bool turnsFree = true;

  NoteSurroundings surroundings() {
    return {[this] { return attached; },
            [this](const std::string& place) {
              turnsTaken.push_back(place);
              return turnsFree;
            },
            lockIfFree};
  }
};

// A run that finds the note held waits no time: its patience runs out at once.
bool lockIfFree(int fd, const std::string& /*path*/) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return true;
  }
  if (errno == EWOULDBLOCK) {
    fail(ErrorCode::HidOpenFailed);
  }
  return false;
}

// Without a world of its own, the reader is the one attached.
FileJournal journalOf(const ReaderWhereabouts& reader, JournalFolder shared,
                      std::optional<JournalFolder> own = std::nullopt, World* world = nullptr) {
  if (world == nullptr) {
    return {reader,
            std::move(shared),
            std::move(own),
            {[reader] { return std::vector<ReaderWhereabouts>{reader}; },
             [](const std::string& /*place*/) { return true; }, lockIfFree}};
  }
  return {reader, std::move(shared), std::move(own), world->surroundings()};
}

FileJournal journalAt(const std::string& place, JournalFolder shared, std::optional<JournalFolder> own = std::nullopt) {
  return journalOf({place, std::nullopt}, std::move(shared), std::move(own));
}

TEST(FileJournal, KeepsTheSavedModeUntilItIsForgotten) {
  const Scratch scratch;
  const std::string dir = scratch / "state/kx20";  // neither exists yet
  FileJournal journal = journalAt(kPlace, madeWhenMissing(dir));
  const mode_t previous = ::umask(077);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(journal.anyPending());
  journal.record(kDevice, 2);
  ::umask(previous);
  EXPECT_TRUE(journal.anyPending());
  EXPECT_EQ(journal.pending(kDevice), interrupted(2));
  EXPECT_EQ(journal.pending(kOtherDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const std::string record = recordOf(dir);
  EXPECT_EQ(record, dir + "/000FA00102030BC0FF@location-0x01100000.journal");
  EXPECT_EQ(fileText(record), "kx20 write journal 1\ndevice=000FA00102030BC0FF\nmode=2\n");
  EXPECT_EQ(permissions(record), 0664u);  // every account may read it and put the mode back
  EXPECT_EQ(permissions(dir), 0700u);
  EXPECT_EQ(permissions(scratch / "state"), 0700u);

  journal.forget(kDevice);
  EXPECT_FALSE(exists(record));
  EXPECT_EQ(journal.pending(kDevice), std::nullopt);
  EXPECT_FALSE(journal.anyPending());
}

// A write whose own restore failed leaves its note, rewritten with that
// cause as durably as it was written, for the next run to say no write was
// interrupted.
TEST(FileJournal, ARestoreThatCouldNotBeConfirmedMarksTheNoteWithItsCause) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  {
    FileJournal journal = journalAt(kPlace, madeWhenMissing(dir));
    ::testing::internal::CaptureStderr();
    journal.record(kDevice, 2);
    journal.markRestoreUnconfirmed(kDevice, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  const std::string record = recordOf(dir);
  EXPECT_EQ(fileText(record), "kx20 write journal 2\ndevice=000FA00102030BC0FF\nmode=2\ncause=unconfirmed_restore\n");
  EXPECT_EQ(fileText(record), textOf(2, NoteCause::UnconfirmedRestore));
  EXPECT_EQ(permissions(record), 0664u);
  EXPECT_FALSE(exists(dir + "/." + FileJournal::recordName(kDevice, kReader) + ".tmp"));

  FileJournal next = journalAt(kPlace, {dir, false});
  EXPECT_TRUE(next.anyPending());
  EXPECT_EQ(next.pending(kDevice), unconfirmed(2));
  next.forget(kDevice);
  EXPECT_FALSE(exists(record));
}

// A note of the first version, which every write still leaves before its
// switch, reads as before: an interrupted write's.
TEST(FileJournal, ReadsANoteOfEitherVersionWithItsCause) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string body = "device=" + kDevice + "\nmode=1\n";
  for (const auto& [text, note] : std::vector<std::pair<std::string, ModeNote>>{
           {"kx20 write journal 1\n" + body, interrupted(1)},
           {"kx20 write journal 2\n" + body + "cause=interrupted_write\n", interrupted(1)},
           {"kx20 write journal 2\n" + body + "cause=unconfirmed_restore\n", unconfirmed(1)}}) {
    put(recordOf(dir), text);
    EXPECT_EQ(journalAt(kPlace, {dir, false}).pending(kDevice), note) << text;
  }
}

// Only this run's own note is marked: without one, nothing is written.
TEST(FileJournal, AMarkWithoutANoteOfThisRunWritesNothing) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  FileJournal journal = journalAt(kPlace, {dir, false});
  journal.markRestoreUnconfirmed(kDevice, 1);
  EXPECT_FALSE(exists(recordOf(dir)));
  journal.record(kDevice, 1);
  journal.forget(kDevice);
  journal.markRestoreUnconfirmed(kDevice, 1);
  EXPECT_FALSE(exists(recordOf(dir)));
}

// The note is marked where it was kept: in the account's own folder when the
// shared one could not be written, which is not said a second time.
TEST(FileJournal, TheMarkGoesWhereTheNoteWasKept) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own";
  FileJournal journal = journalAt(kPlace, {shared, false}, madeWhenMissing(own));
  ::testing::internal::CaptureStderr();
  journal.record(kDevice, 1);
  journal.markRestoreUnconfirmed(kDevice, 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_FALSE(exists(shared));
  EXPECT_EQ(fileText(recordOf(own)), textOf(1, NoteCause::UnconfirmedRestore));
  EXPECT_EQ(journal.pending(kDevice), unconfirmed(1));
}

TEST(FileJournal, AMarkThatCannotBeWrittenSaysSoAndLeavesTheNoteAsItWas) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  FileJournal journal = journalAt(kPlace, madeWhenMissing(dir));
  journal.record(kDevice, 2);
  // Where the rewrite would begin, something that is not to be removed.
  ASSERT_EQ(::mkdir((dir + "/." + FileJournal::recordName(kDevice, kReader) + ".tmp").c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  journal.markRestoreUnconfirmed(kDevice, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: cannot mark " + recordOf(dir) +
                " as left by a restore that could not be confirmed (File exists): the next run takes it for an "
                "interrupted write's\n");
  EXPECT_EQ(fileText(recordOf(dir)), textOf(2));
}

TEST(FileJournal, ARecordOfAnotherReaderIsLeftAlone) {
  const Scratch scratch;
  FileJournal journal = journalAt(kPlace, madeWhenMissing(scratch / "state"));
  journal.record(kOtherDevice, 1);
  EXPECT_EQ(journal.pending(kDevice), std::nullopt);
  journal.forget(kDevice);
  EXPECT_EQ(journal.pending(kOtherDevice), interrupted(1));
}

// A note of the same identity at another place is this reader's only when no
// other reader could be the one; whatever keeps the run from telling leaves it
// where it is, and is said. One that names a serial number follows that serial.
TEST(FileJournal, ANoteOfAnotherPlaceIsTakenOnlyByTheReaderItCanOnlyBe) {
  const Scratch scratch;
  const std::string folder = scratch / "state";
  const ReaderWhereabouts there{kOtherPlace, std::nullopt};
  journalOf(there, madeWhenMissing(folder)).record(kDevice, 2);
  const std::string note = folder + "/000FA00102030BC0FF@_tmp_kx20-sim.x_b.sock.journal";
  ASSERT_TRUE(exists(note));

  World crowded{{kReader, there}, {}};
  ::testing::internal::CaptureStderr();
  FileJournal beside = journalOf(kReader, {folder, false}, std::nullopt, &crowded);
  EXPECT_FALSE(beside.anyPending());
  EXPECT_EQ(beside.pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: " + note +
                " notes a mode owed to a reader of this identity that was at _tmp_kx20-sim.x_b.sock, but a reader is "
                "attached at that place, and it may be the one the note is about, so this run leaves it: to settle "
                "it, run kx20 once with that reader alone attached, or set that reader's mode back to the one the "
                "note gives and delete the note\n");
  EXPECT_TRUE(crowded.turnsTaken.empty());

  World moved{{kReader}, {}};
  ::testing::internal::CaptureStderr();
  FileJournal alone = journalOf(kReader, {folder, false}, std::nullopt, &moved);
  EXPECT_EQ(alone.pending(kDevice), interrupted(2));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kx20 write journal: " + note + " is this reader's, noted at _tmp_kx20-sim.x_b.sock before it was moved here\n");
  EXPECT_EQ(moved.turnsTaken, std::vector<std::string>{"_tmp_kx20-sim.x_b.sock"});
  alone.forget(kDevice);
  EXPECT_FALSE(exists(note));

  // A note of a place whose turn cannot be had stays.
  journalOf(there, madeWhenMissing(folder)).record(kDevice, 2);
  World busy{{kReader}, {}, false};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(journalOf(kReader, {folder, false}, std::nullopt, &busy).pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kx20 write journal: " + note +
                                                          " is not put back by this run: it cannot take the turn at "
                                                          "_tmp_kx20-sim.x_b.sock, where the note was written\n");
  EXPECT_TRUE(exists(note));
}

TEST(FileJournal, ANoteOfAReaderWithASerialNumberIsThatReadersWhereverItIs) {
  const Scratch scratch;
  const std::string folder = scratch / "state";
  const ReaderWhereabouts a{kPlace, "DESK/A"};
  journalOf(a, madeWhenMissing(folder)).record(kDevice, 2);
  const std::string note = folder + "/000FA00102030BC0FF@location-0x01100000#DESK_A.journal";
  EXPECT_EQ(fileText(note),
            "kx20 write journal 3\ndevice=000FA00102030BC0FF\nserial=DESK/A\nmode=2\n"
            "cause=interrupted_write\n");

  // Another reader of that identity at its place: the note is not its own.
  ::testing::internal::CaptureStderr();
  FileJournal other = journalOf({kPlace, "DESK-B"}, {folder, false});
  EXPECT_TRUE(other.anyPending());
  EXPECT_EQ(other.pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: " + note +
                " is left alone: it is the note of the reader with serial DESK_A, which takes it back wherever it is "
                "attached\n");
  // Its own write's note does not take the other's place.
  other.record(kDevice, 1);
  EXPECT_TRUE(exists(folder + "/000FA00102030BC0FF@location-0x01100000#DESK-B.journal"));
  other.forget(kDevice);
  EXPECT_EQ(journalOf(a, {folder, false}).pending(kDevice), interrupted(2));

  // A serial whose file-name-safe form is the same is not the same serial.
  EXPECT_EQ(journalOf({kOtherPlace, "DESK_A"}, {folder, false}).pending(kDevice), std::nullopt);
  EXPECT_TRUE(exists(note));

  // The reader itself, at another port beside another reader, takes it back.
  World beside{{{kOtherPlace, "DESK/A"}, {kPlace, "DESK-B"}}, {}};
  FileJournal moved = journalOf({kOtherPlace, "DESK/A"}, {folder, false}, std::nullopt, &beside);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(moved.pending(kDevice), interrupted(2));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kx20 write journal: " + note + " is this reader's, noted at location-0x01100000 before it was moved here\n");
  moved.forget(kDevice);
  EXPECT_FALSE(exists(note));
}

// A note that another run holds is a write that is still running, at whatever
// place or node: it is waited for, as the reader's turn is, and never taken.
// The waiting run then takes the note as that write left it.
TEST(FileJournal, ANoteALiveWriteHoldsIsWaitedForAndTakenAsItLeftIt) {
  const Scratch scratch;
  const std::string folder = scratch / "state";
  std::optional<FileJournal> live;
  live.emplace(kReader, madeWhenMissing(folder), std::nullopt,
               NoteSurroundings{[] { return std::vector<ReaderWhereabouts>{kReader}; },
                                [](const std::string&) { return true; }, lockIfFree});
  live->record(kDevice, 2);

  EXPECT_EQ(outcomeOf([&] {
              return journalAt(kPlace, {folder, false}).pending(kDevice).has_value();
            }),
            ErrorCode::HidOpenFailed);
  EXPECT_EQ(outcomeOf([&] {
              return journalAt(kOtherPlace, {folder, false}).pending(kDevice).has_value();
            }),
            ErrorCode::HidOpenFailed);

  // Its reader went away: its restore failed, and it marks its note before it
  // ends, once the next run waits for it.
  std::promise<void> waiting;
  std::thread ending([&live, &waiting] {
    waiting.get_future().wait();
    live->markRestoreUnconfirmed(kDevice, 2);
    live.reset();
  });
  FileJournal next(
      kReader, {folder, false}, std::nullopt,
      NoteSurroundings{[] { return std::vector<ReaderWhereabouts>{kReader}; }, [](const std::string&) { return true; },
                       [&waiting, waited = false](int fd, const std::string&) mutable {
                         if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                           return true;
                         }
                         if (!std::exchange(waited, true)) {
                           waiting.set_value();
                         }
                         return ::flock(fd, LOCK_EX) == 0;
                       }});
  EXPECT_EQ(next.pending(kDevice), unconfirmed(2));
  ending.join();
}

// A run whose reader went away never writes over, or removes, what a newer run
// at the same place has written or removed since.
TEST(FileJournal, AWriteWhoseNoteANewerRunReplacedLeavesTheNewerOneAlone) {
  const Scratch scratch;
  const std::string folder = scratch / "state";
  FileJournal dying = journalAt(kPlace, madeWhenMissing(folder));
  dying.record(kDevice, 2);

  // A newer run may not write over the note while the dying run holds it ...
  FileJournal newer = journalAt(kPlace, {folder, false});
  ::testing::internal::CaptureStderr();
  newer.record(kDevice, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: cannot keep a record in " + folder +
                " (a write that is still running holds the note there): an interrupted write could not be "
                "recovered\n");
  EXPECT_EQ(fileText(recordOf(folder)), textOf(2));

  // ... and one that took no lock (an earlier build) may have replaced it, or removed it.
  ASSERT_EQ(::unlink(recordOf(folder).c_str()), 0);
  newer.record(kDevice, 1);
  ::testing::internal::CaptureStderr();
  dying.markRestoreUnconfirmed(kDevice, 2);
  dying.forget(kDevice);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: " + recordOf(folder) +
                " is no longer this run's note: it is left as another run wrote it\n");
  EXPECT_EQ(fileText(recordOf(folder)), textOf(1));

  newer.forget(kDevice);
  FileJournal late = journalAt(kPlace, {folder, false});
  late.record(kDevice, 2);
  ASSERT_EQ(::unlink(recordOf(folder).c_str()), 0);
  ::testing::internal::CaptureStderr();
  late.markRestoreUnconfirmed(kDevice, 2);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(recordOf(folder)));
}

// A note of the earlier release names the reader by its identity alone: it is
// put back at any place, but only by a run that holds that release's turn too.
TEST(FileJournal, ANoteOfTheEarlierReleaseIsPutBackOnlyWithThatReleasesTurn) {
  const Scratch scratch;
  ASSERT_EQ(::mkdir((scratch / "state").c_str(), 0700), 0);
  const std::string legacy = scratch / "state/000FA00102030BC0FF.journal";
  put(legacy, textOf(1));

  FileJournal withoutItsTurn = journalAt(kPlace, {scratch / "state", false});
  withoutItsTurn.leaveEarlierReleasesNotesAlone("this run cannot take that release's turn at the reader (/run/x)");
  EXPECT_TRUE(withoutItsTurn.anyPending());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(withoutItsTurn.pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: " + legacy +
                ", a note of kx20's earlier release, is not put back by this run: this run cannot take that "
                "release's turn at the reader (/run/x), so the note may be a write's of that release that is still "
                "running; the next run that can take that turn puts it back\n");
  EXPECT_TRUE(exists(legacy));

  FileJournal journal = journalAt(kOtherPlace, {scratch / "state", false});
  EXPECT_TRUE(journal.anyPending());
  EXPECT_EQ(journal.pending(kDevice), interrupted(1));
  journal.forget(kDevice);
  EXPECT_FALSE(exists(legacy));
  EXPECT_FALSE(journal.anyPending());
}

// A run that does not hold the reader's turn may find the note of a write that
// is still running: it puts nothing back, says so, and keeps its own notes.
TEST(FileJournal, NotesLeftAloneAreNeverPendingAndTheRunSaysSo) {
  const Scratch scratch;
  FileJournal live = journalAt(kPlace, madeWhenMissing(scratch / "state"));
  live.record(kDevice, 2);
  FileJournal unlocked = journalAt(kPlace, madeWhenMissing(scratch / "state"));
  ::testing::internal::CaptureStderr();
  unlocked.leaveNotesAlone();
  EXPECT_FALSE(unlocked.anyPending());
  EXPECT_EQ(unlocked.pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: a mode noted for this reader is not put back by this run: runs are not serialized, "
            "so the note may be a write's that is still running; the next run that takes the reader's turn puts it "
            "back\n");
  EXPECT_EQ(fileText(recordOf(scratch / "state")), textOf(2));
  EXPECT_TRUE(live.anyPending());

  // Without a note of its reader it says nothing; its own write's note comes and goes.
  FileJournal elsewhere = journalAt(kOtherPlace, madeWhenMissing(scratch / "state"));
  ::testing::internal::CaptureStderr();
  elsewhere.leaveNotesAlone();
  elsewhere.record(kOtherDevice, 1);
  EXPECT_TRUE(exists(scratch / "state/0A0B0C0D0E0F101112@_tmp_kx20-sim.x_b.sock.journal"));
  elsewhere.forget(kOtherDevice);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(scratch / "state/0A0B0C0D0E0F101112@_tmp_kx20-sim.x_b.sock.journal"));
}

TEST(FileJournal, AFolderThatCannotBeWrittenLetsTheWriteGoOnAndSaysItCannotBeRecovered) {
  const Scratch scratch;
  put(scratch / "file", "not a directory");
  for (const JournalFolder& folder :
       {JournalFolder{scratch / "missing", false}, madeWhenMissing(scratch / "file/kx20")}) {
    FileJournal journal = journalAt(kPlace, folder);
    ::testing::internal::CaptureStderr();
    journal.record(kDevice, 2);
    journal.forget(kDevice);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("kx20 write journal: cannot keep a record in " + folder.path + " (", 0), 0u) << said;
    EXPECT_NE(said.find("): an interrupted write could not be recovered\n"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }
  EXPECT_FALSE(exists(scratch / "missing"));  // the shared folder is the installation's to make
}

// Where the installation has not made the shared folder, the line says how.
TEST(FileJournal, AMissingSharedFolderIsSaidWithTheCommandThatMakesIt) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own";
  ::testing::internal::CaptureStderr();
  journalAt(kPlace, {shared, false, "join", "sudo install -d " + shared}, madeWhenMissing(own)).record(kDevice, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: cannot keep a record in " + shared + " (No such file or directory): it is kept in " +
                own +
                ", where only this account's runs look; to share the journal with every account's runs, make "
                "it with: sudo install -d " +
                shared + "\n");
}

TEST(FileJournal, TheAccountsOwnFolderTakesTheRecordWhenTheSharedOneCannotBeWrittenAndSaysSo) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own/kx20";
  FileJournal journal = journalAt(kPlace, {shared, false}, madeWhenMissing(own));
  ::testing::internal::CaptureStderr();
  journal.record(kDevice, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kx20 write journal: cannot keep a record in " + shared +
                                                          " (No such file or directory): it is kept in " + own +
                                                          ", where only this account's runs look\n");
  EXPECT_TRUE(journal.anyPending());
  EXPECT_EQ(journal.pending(kDevice), interrupted(1));

  // Once the shared folder is there, records go there, and a record is found in either.
  ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
  journal.record(kOtherDevice, 2);
  EXPECT_TRUE(exists(recordOf(shared, kOtherDevice)));
  EXPECT_EQ(journal.pending(kDevice), interrupted(1));
  journal.forget(kDevice);
  EXPECT_EQ(journal.pending(kOtherDevice), interrupted(2));
  journal.forget(kOtherDevice);
  EXPECT_FALSE(journal.anyPending());
}

// The call, in a child process under an account without the test's rights
// (nobody, when the test runs as root): whether it answered true, and what it
// said on standard error.
template <typename Call>
std::pair<bool, std::string> asAnotherAccount(Call call) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDERR_FILENO);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    ::_exit(call() ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, said};
}

TEST(FileJournal, ARecordThisAccountMayNotReadIsReportedAndLeftInPlace) {
  const Scratch scratch;
  const std::string folder = scratch / "shared";
  journalAt(kPlace, {folder, true}).record(kDevice, 2);
  const std::string record = recordOf(folder);
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(record.c_str(), 0), 0);
  }
  const auto [none, said] = asAnotherAccount([&folder] {
    return !journalAt(kPlace, {folder, false}).pending(kDevice);
  });
  EXPECT_TRUE(none);
  EXPECT_EQ(said, "kx20 write journal: cannot read " + record +
                      " (Permission denied): the mode it notes is not put back by this run\n");
  EXPECT_TRUE(exists(record));
  EXPECT_FALSE(exists(record + ".bad"));
}

// An account outside the folder's group (the user at the seat) reads the note
// and puts the mode back, but may not remove it: it says so and leaves it.
TEST(FileJournal, ANoteThisAccountMayReadButNotRemoveIsPendingAndStays) {
  const Scratch scratch;
  const std::string folder = scratch / "shared";
  journalAt(kPlace, {folder, true}).record(kDevice, 2);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
  const auto [putBack, said] = asAnotherAccount([&folder] {
    FileJournal journal = journalAt(kPlace, {folder, false});
    const bool found = journal.anyPending() && journal.pending(kDevice) == interrupted(2);
    journal.forget(kDevice);
    return found;
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(putBack);
  EXPECT_EQ(said, "kx20 write journal: cannot remove " + recordOf(folder) +
                      " (Permission denied): it stays until a run that may remove it takes its turn, and each run "
                      "before puts the same mode back again\n");
  EXPECT_TRUE(exists(recordOf(folder)));
}

// An account that may not write the shared folder keeps its note in its own,
// and says which accounts will not see it and how to join them.
TEST(FileJournal, AnAccountOutsideTheSharedFoldersGroupIsToldHowToJoinIt) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "open/own";
  ASSERT_EQ(::mkdir(shared.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
  ASSERT_EQ(::mkdir((scratch / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((scratch / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const auto [kept, said] = asAnotherAccount([&] {
    FileJournal journal = journalAt(kPlace, {shared, false, "join the group readers"}, madeWhenMissing(own));
    journal.record(kDevice, 1);
    return journal.pending(kDevice) == interrupted(1);
  });
  EXPECT_TRUE(kept);
  EXPECT_EQ(said, "kx20 write journal: cannot keep a record in " + shared + " (Permission denied): it is kept in " +
                      own +
                      ", where only this account's runs look; runs of other accounts will not see it: to share the "
                      "journal, join the group readers\n");
  EXPECT_TRUE(exists(recordOf(own)));
}

// Files at the record's place that are no record of this tool.
struct Foreign {
  const char* name;
  void (*plant)(const std::string& record, const std::string& elsewhere);
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

class FileJournalDistrusts : public ::testing::TestWithParam<Foreign> {};

TEST_P(FileJournalDistrusts, AForeignFileMovesItAsideAndIgnoresIt) {
  const Scratch scratch;
  ASSERT_EQ(::mkdir((scratch / "state").c_str(), 0700), 0);
  const std::string record = recordOf(scratch / "state");
  const std::string elsewhere = scratch / "elsewhere";
  put(elsewhere, textOf(2));
  GetParam().plant(record, elsewhere);
  FileJournal journal = journalAt(kPlace, madeWhenMissing(scratch / "state"));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(journal.pending(kDevice), std::nullopt);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "kx20 write journal: " + record + " is not a record of this tool; moved aside to " +
                      FileJournal::recordName(kDevice, kReader) + ".bad\n");
  EXPECT_FALSE(exists(record));
  EXPECT_TRUE(exists(record + ".bad"));
  EXPECT_EQ(fileText(elsewhere), textOf(2));  // never followed, never changed
  // The next write keeps its own record as usual.
  journal.record(kDevice, 1);
  EXPECT_EQ(journal.pending(kDevice), interrupted(1));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileJournalDistrusts,
    ::testing::Values(
        Foreign{"SymbolicLink",
                [](const std::string& record, const std::string& elsewhere) {
                  ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);
                }},
        Foreign{"Garbage", [](const std::string& record, const std::string&) { put(record, "mode=2\n"); }},
        Foreign{"Empty", [](const std::string& record, const std::string&) { put(record, ""); }},
        Foreign{"AnotherReadersRecord",
                [](const std::string& record, const std::string&) {
                  put(record, textOf(2, NoteCause::InterruptedWrite, kOtherDevice));
                }},
        Foreign{"ModeThree", [](const std::string& record, const std::string&) { put(record, textOf(3)); }},
        Foreign{"TrailingBytes", [](const std::string& record, const std::string&) { put(record, textOf(2) + "x"); }},
        Foreign{"TooLong", [](const std::string& record,
                              const std::string&) { put(record, textOf(2) + std::string(kMaxNoteText, '\n')); }},
        Foreign{"UnknownCause",
                [](const std::string& record, const std::string&) {
                  put(record, "kx20 write journal 2\ndevice=" + kDevice + "\nmode=2\ncause=another\n");
                }},
        Foreign{"SecondVersionWithoutItsCause",
                [](const std::string& record,
                   const std::string&) { put(record, "kx20 write journal 2\ndevice=" + kDevice + "\nmode=2\n"); }},
        Foreign{"FirstVersionWithACause",
                [](const std::string& record,
                   const std::string&) { put(record, textOf(2) + "cause=unconfirmed_restore\n"); }},
        Foreign{"AnotherReadersMarkedRecord",
                [](const std::string& record,
                   const std::string&) { put(record, textOf(2, NoteCause::UnconfirmedRestore, kOtherDevice)); }},
        Foreign{"MarkedModeThree", [](const std::string& record,
                                      const std::string&) { put(record, textOf(3, NoteCause::UnconfirmedRestore)); }},
        Foreign{"Directory",
                [](const std::string& record, const std::string&) { ASSERT_EQ(::mkdir(record.c_str(), 0700), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::journal
