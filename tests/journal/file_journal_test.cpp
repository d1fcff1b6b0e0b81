#include "journal/file_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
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

std::string recordOf(const std::string& folder, const std::string& device = kDevice) {
  return folder + "/" + FileJournal::recordName(device, kPlace);
}

TEST(FileJournal, KeepsTheSavedModeUntilItIsForgotten) {
  const Scratch scratch;
  const std::string dir = scratch / "state/kx20";  // neither exists yet
  FileJournal journal(kPlace, madeWhenMissing(dir));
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
  FileJournal journal(kPlace, madeWhenMissing(dir));
  ::testing::internal::CaptureStderr();
  journal.record(kDevice, 2);
  journal.markRestoreUnconfirmed(kDevice, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string record = recordOf(dir);
  EXPECT_EQ(fileText(record), "kx20 write journal 2\ndevice=000FA00102030BC0FF\nmode=2\ncause=unconfirmed_restore\n");
  EXPECT_EQ(fileText(record), FileJournal::recordText(kDevice, 2, NoteCause::UnconfirmedRestore));
  EXPECT_EQ(permissions(record), 0664u);
  EXPECT_FALSE(exists(dir + "/." + FileJournal::recordName(kDevice, kPlace) + ".tmp"));

  FileJournal next(kPlace, {dir, false});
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
    EXPECT_EQ(FileJournal(kPlace, {dir, false}).pending(kDevice), note) << text;
  }
}

// Only this run's own note is marked: without one, nothing is written.
TEST(FileJournal, AMarkWithoutANoteOfThisRunWritesNothing) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  FileJournal journal(kPlace, {dir, false});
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
  FileJournal journal(kPlace, {shared, false}, madeWhenMissing(own));
  ::testing::internal::CaptureStderr();
  journal.record(kDevice, 1);
  journal.markRestoreUnconfirmed(kDevice, 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_FALSE(exists(shared));
  EXPECT_EQ(fileText(recordOf(own)), FileJournal::recordText(kDevice, 1, NoteCause::UnconfirmedRestore));
  EXPECT_EQ(journal.pending(kDevice), unconfirmed(1));
}

TEST(FileJournal, AMarkThatCannotBeWrittenSaysSoAndLeavesTheNoteAsItWas) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  FileJournal journal(kPlace, madeWhenMissing(dir));
  journal.record(kDevice, 2);
  const std::string moved = scratch / "moved";
  ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0);
  put(dir, "in the way");
  ::testing::internal::CaptureStderr();
  journal.markRestoreUnconfirmed(kDevice, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: cannot mark " + recordOf(dir) +
                " as left by a restore that could not be confirmed (Not a directory): the next run takes it for an "
                "interrupted write's\n");
  EXPECT_EQ(fileText(recordOf(moved)), FileJournal::recordText(kDevice, 2));
}

TEST(FileJournal, ARecordOfAnotherReaderIsLeftAlone) {
  const Scratch scratch;
  FileJournal journal(kPlace, madeWhenMissing(scratch / "state"));
  journal.record(kOtherDevice, 1);
  EXPECT_EQ(journal.pending(kDevice), std::nullopt);
  journal.forget(kDevice);
  EXPECT_EQ(journal.pending(kOtherDevice), interrupted(1));
}

// Two readers may report one identity: a note belongs to the reader at its place.
TEST(FileJournal, ANoteOfTheSameIdentityAtAnotherPlaceIsAnotherReaders) {
  const Scratch scratch;
  FileJournal here(kPlace, madeWhenMissing(scratch / "state"));
  FileJournal there(kOtherPlace, madeWhenMissing(scratch / "state"));
  there.record(kDevice, 2);
  EXPECT_TRUE(exists(scratch / "state/000FA00102030BC0FF@_tmp_kx20-sim.x_b.sock.journal"));
  EXPECT_FALSE(here.anyPending());
  EXPECT_EQ(here.pending(kDevice), std::nullopt);
  here.record(kDevice, 1);
  here.forget(kDevice);
  EXPECT_TRUE(there.anyPending());
  EXPECT_EQ(there.pending(kDevice), interrupted(2));
}

// A note of an earlier version names the reader by its identity alone.
TEST(FileJournal, ANoteOfAnEarlierVersionIsPutBackAtAnyPlaceAndGoesWithTheMode) {
  const Scratch scratch;
  ASSERT_EQ(::mkdir((scratch / "state").c_str(), 0700), 0);
  const std::string legacy = scratch / "state/000FA00102030BC0FF.journal";
  put(legacy, FileJournal::recordText(kDevice, 1));
  FileJournal journal(kPlace, {scratch / "state", false});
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
  FileJournal live(kPlace, madeWhenMissing(scratch / "state"));
  live.record(kDevice, 2);
  FileJournal unlocked(kPlace, madeWhenMissing(scratch / "state"));
  ::testing::internal::CaptureStderr();
  unlocked.leaveNotesAlone();
  EXPECT_FALSE(unlocked.anyPending());
  EXPECT_EQ(unlocked.pending(kDevice), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 write journal: a mode noted for this reader is not put back by this run: runs are not serialized, "
            "so the note may be a write's that is still running; the next run that takes the reader's turn puts it "
            "back\n");
  EXPECT_EQ(fileText(recordOf(scratch / "state")), FileJournal::recordText(kDevice, 2));
  EXPECT_TRUE(live.anyPending());

  // Without a note of its reader it says nothing; its own write's note comes and goes.
  FileJournal elsewhere(kOtherPlace, madeWhenMissing(scratch / "state"));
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
    FileJournal journal(kPlace, folder);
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

TEST(FileJournal, TheAccountsOwnFolderTakesTheRecordWhenTheSharedOneCannotBeWrittenAndSaysSo) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own/kx20";
  FileJournal journal(kPlace, {shared, false}, madeWhenMissing(own));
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
  FileJournal(kPlace, {folder, true}).record(kDevice, 2);
  const std::string record = recordOf(folder);
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(record.c_str(), 0), 0);
  }
  const auto [none, said] = asAnotherAccount([&folder] {
    return !FileJournal(kPlace, {folder, false}).pending(kDevice);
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
  FileJournal(kPlace, {folder, true}).record(kDevice, 2);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
  const auto [putBack, said] = asAnotherAccount([&folder] {
    FileJournal journal(kPlace, {folder, false});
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
    FileJournal journal(kPlace, {shared, false, "join the group readers"}, madeWhenMissing(own));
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
  put(elsewhere, FileJournal::recordText(kDevice, 2));
  GetParam().plant(record, elsewhere);
  FileJournal journal(kPlace, madeWhenMissing(scratch / "state"));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(journal.pending(kDevice), std::nullopt);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "kx20 write journal: " + record + " is not a record of this tool; moved aside to " +
                      FileJournal::recordName(kDevice, kPlace) + ".bad\n");
  EXPECT_FALSE(exists(record));
  EXPECT_TRUE(exists(record + ".bad"));
  EXPECT_EQ(fileText(elsewhere), FileJournal::recordText(kDevice, 2));  // never followed, never changed
  // The next write keeps its own record as usual.
  journal.record(kDevice, 1);
  EXPECT_EQ(journal.pending(kDevice), interrupted(1));
}

INSTANTIATE_TEST_SUITE_P(Files, FileJournalDistrusts,
                         ::testing::Values(Foreign{"SymbolicLink",
                                                   [](const std::string& record, const std::string& elsewhere) {
                                                     ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);
                                                   }},
                                           Foreign{"Garbage", [](const std::string& record,
                                                                 const std::string&) { put(record, "mode=2\n"); }},
                                           Foreign{"Empty", [](const std::string& record,
                                                               const std::string&) { put(record, ""); }},
                                           Foreign{"AnotherReadersRecord",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(kOtherDevice, 2));
                                                   }},
                                           Foreign{"ModeThree",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(kDevice, 3));
                                                   }},
                                           Foreign{"TrailingBytes",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(kDevice, 2) + "x");
                                                   }},
                                           Foreign{"TooLong",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(kDevice, 2) +
                                                                     std::string(FileJournal::kMaxRecord, '\n'));
                                                   }},
                                           Foreign{"UnknownCause",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, "kx20 write journal 2\ndevice=" + kDevice +
                                                                     "\nmode=2\ncause=another\n");
                                                   }},
                                           Foreign{"SecondVersionWithoutItsCause",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record,
                                                         "kx20 write journal 2\ndevice=" + kDevice + "\nmode=2\n");
                                                   }},
                                           Foreign{"FirstVersionWithACause",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(kDevice, 2) +
                                                                     "cause=unconfirmed_restore\n");
                                                   }},
                                           Foreign{"AnotherReadersMarkedRecord",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(
                                                                     kOtherDevice, 2, NoteCause::UnconfirmedRestore));
                                                   }},
                                           Foreign{"MarkedModeThree",
                                                   [](const std::string& record, const std::string&) {
                                                     put(record, FileJournal::recordText(
                                                                     kDevice, 3, NoteCause::UnconfirmedRestore));
                                                   }},
                                           Foreign{"Directory",
                                                   [](const std::string& record,
                                                      const std::
                                                          string&) { ASSERT_EQ(::mkdir(record.c_str(), 0700), 0); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::journal
