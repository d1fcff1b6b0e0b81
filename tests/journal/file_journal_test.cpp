// The write journal on disk: where a write keeps its note, which notes a run
// finds owed to its reader (by one rule, wherever they were written), and
// what it says of those it leaves; nothing any account plants in the folder
// can hold a run off, be taken for a note, or reach standard error raw.
#include "journal/file_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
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
const std::string kPlace = "location-0x01100000";
const std::string kOtherPlace = "location-0x01200000";
const std::string kStamp = "4321@boot:7";

using Scratch = testsupport::TempDir;
using macos::ModeNote;
using macos::NoteCause;
using testsupport::exists;
using testsupport::fileText;

mode_t permissions(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The file's time of writing, set so that notes have an order.
void writtenAt(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

JournalFolder madeWhenMissing(const std::string& path) { return {path, true}; }

ModeNote interrupted(std::uint8_t mode) { return {mode, NoteCause::InterruptedWrite}; }
ModeNote unconfirmed(std::uint8_t mode) { return {mode, NoteCause::UnconfirmedRestore}; }

const ReaderWhereabouts kReader{kPlace, std::nullopt};

std::string nameOf(const ReaderWhereabouts& reader, const std::string& device = kDevice) {
  return *FileJournal::recordName(device, reader);
}

// The text a run of this release writes for the reader.
std::string noteFor(const ReaderWhereabouts& reader, std::uint8_t mode, const std::string& writer = kStamp,
                    const std::string& device = kDevice) {
  return noteText({device, reader.place, reader.serialNumber, false},
                  {{mode, NoteCause::InterruptedWrite}, reader.serialNumber, writer});
}

// What a journal's run meets beyond its folders: by default it is the one
// reader attached, and every writer of a note has ended.
struct World {
  std::vector<ReaderWhereabouts> attached;
  int attachedAsked = 0;
  std::vector<std::string> writersAwaited = {};
  bool writersTold = true;
  std::function<void()> whileAWriterRuns = {};

  NoteSurroundings surroundings() {
    return {[this] {
              ++attachedAsked;
              return attached;
            },
            [] { return std::optional<std::string>(kStamp); },
            [this](const std::string& stamp, const std::string& /*path*/) {
              writersAwaited.push_back(stamp);
              if (whileAWriterRuns) {
                whileAWriterRuns();
              }
              return writersTold;
            }};
  }
};

FileJournal journalOf(const ReaderWhereabouts& reader, JournalFolder shared,
                      std::optional<JournalFolder> own = std::nullopt, World* world = nullptr,
                      std::shared_ptr<JournalSyscalls> syscalls = makeSystemJournalSyscalls()) {
  static World alone;
  alone = World{{reader}};
  return {reader, std::move(shared), std::move(own), (world != nullptr ? *world : alone).surroundings(),
          std::move(syscalls)};
}

// A run's journal work with standard error captured: what it said.
std::string saidBy(const std::function<void()>& work) {
  ::testing::internal::CaptureStderr();
  work();
  return ::testing::internal::GetCapturedStderr();
}

TEST(FileJournal, KeepsTheSavedModeUntilTheModeIsBack) {
  const Scratch scratch;
  const std::string dir = scratch / "state/kx20";  // neither exists yet
  const std::string note = dir + "/" + nameOf(kReader);
  EXPECT_EQ(note, dir + "/000FA00102030BC0FF@location-0x01100000.journal");
  {
    FileJournal journal = journalOf(kReader, madeWhenMissing(dir));
    const mode_t previous = ::umask(077);
    EXPECT_EQ(saidBy([&] { journal.record(kDevice, 2); }), "");
    ::umask(previous);
    EXPECT_EQ(fileText(note),
              "kx20 write journal 4\ndevice=000FA00102030BC0FF\nplace=location-0x01100000\nmode=2\n"
              "cause=interrupted_write\nwriter=" +
                  kStamp + "\n");
    EXPECT_EQ(permissions(note), 0664u);  // every account may read it and put the mode back
    EXPECT_EQ(permissions(dir), 0700u);
    EXPECT_EQ(permissions(scratch / "state"), 0700u);
  }
  {
    FileJournal next = journalOf(kReader, {dir, false});
    EXPECT_TRUE(next.anyPending());
    EXPECT_EQ(next.owed(kOtherDevice), std::nullopt);
    EXPECT_EQ(next.owed(kDevice), interrupted(2));
    next.settle(kDevice);
    EXPECT_FALSE(exists(note));
  }
  FileJournal journal = journalOf(kReader, {dir, false});
  journal.record(kDevice, 1);
  journal.forget(kDevice);
  EXPECT_FALSE(exists(note));
  EXPECT_FALSE(journalOf(kReader, {dir, false}).anyPending());
}

// A write whose own restore failed leaves its note, rewritten with that
// cause, for the next run to say no write was interrupted; a note another run
// has replaced since is that run's, and stays as it is.
TEST(FileJournal, ARestoreThatCouldNotBeConfirmedMarksTheNoteWithItsCause) {
  const Scratch scratch;
  const std::string dir = scratch / "state";
  const std::string note = dir + "/" + nameOf(kReader);
  {
    FileJournal journal = journalOf(kReader, madeWhenMissing(dir));
    EXPECT_EQ(saidBy([&] {
                journal.record(kDevice, 2);
                journal.markRestoreUnconfirmed(kDevice, 2);
              }),
              "");
  }
  EXPECT_NE(fileText(note).find("\ncause=unconfirmed_restore\n"), std::string::npos);
  EXPECT_FALSE(exists(dir + "/." + nameOf(kReader) + ".tmp"));
  EXPECT_EQ(journalOf(kReader, {dir, false}).owed(kDevice), unconfirmed(2));

  FileJournal journal = journalOf(kReader, {dir, false});
  ASSERT_EQ(::unlink(note.c_str()), 0);
  journal.record(kDevice, 1);
  put(note + ".new", noteFor(kReader, 2, "99@boot:1"));
  ASSERT_EQ(::rename((note + ".new").c_str(), note.c_str()), 0);
  EXPECT_EQ(saidBy([&] { journal.markRestoreUnconfirmed(kDevice, 1); }),
            "kx20 write journal: " + note + " is no longer this run's note: it is left as another run left it\n");
  EXPECT_EQ(fileText(note), noteFor(kReader, 2, "99@boot:1"));
}

// Which notes of its identity a reader takes: the ones of its serial
// wherever they were written (unless another reader attached has that serial
// too), or without a serial those of its place, and of another place only
// while no reader is there and no other reader without a serial is attached.
struct WhoseCase {
  const char* name;
  ReaderWhereabouts noted;  // where the note was written, and the serial it names
  ReaderWhereabouts thisReader;
  std::vector<ReaderWhereabouts> others;  // attached besides this reader
  bool owed;
  bool left;  // said to be left: it may be another reader's
  bool asksWhoIsAttached;
};

void PrintTo(const WhoseCase& c, std::ostream* os) { *os << c.name; }

class FileJournalWhose : public ::testing::TestWithParam<WhoseCase> {};

TEST_P(FileJournalWhose, ANoteIsOwedToTheReaderItCanOnlyBe) {
  const WhoseCase& c = GetParam();
  const Scratch scratch;
  put(scratch / nameOf(c.noted), noteFor(c.noted, 2));
  World world{c.others};
  world.attached.push_back(c.thisReader);
  FileJournal journal = journalOf(c.thisReader, {scratch.path(), false}, std::nullopt, &world);
  std::optional<ModeNote> owed;
  const std::string said = saidBy([&] { owed = journal.owed(kDevice); });
  EXPECT_EQ(owed.has_value(), c.owed);
  EXPECT_EQ(world.attachedAsked, c.asksWhoIsAttached ? 1 : 0);
  EXPECT_EQ(said, c.left ? "kx20 write journal: notes of this reader's identity left in " + scratch.path() +
                               ": 1 may be another reader's (to settle them, run kx20 once with only the reader they "
                               "were written for attached, or delete them once its mode is right)\n"
                         : "");
  journal.settle(kDevice);
  EXPECT_EQ(exists(scratch / nameOf(c.noted)), !c.owed);
}

const ReaderWhereabouts kHere{kPlace, std::nullopt};
const ReaderWhereabouts kThere{kOtherPlace, std::nullopt};
const ReaderWhereabouts kThird{"location-0x01300000", std::nullopt};
const ReaderWhereabouts kSerialHere{kPlace, "DESK-A"};
const ReaderWhereabouts kSerialThere{kOtherPlace, "DESK-A"};
const ReaderWhereabouts kSerialThird{"location-0x01300000", "DESK-A"};
const ReaderWhereabouts kOtherSerialHere{kPlace, "DESK-B"};
const ReaderWhereabouts kOtherSerialThird{"location-0x01300000", "DESK-B"};

INSTANTIATE_TEST_SUITE_P(
    Table, FileJournalWhose,
    ::testing::Values(
        WhoseCase{"AtItsPlace", kHere, kHere, {}, true, false, false},
        WhoseCase{"ItsSerialAtItsPlace", kSerialHere, kSerialHere, {}, true, false, false},
        WhoseCase{"ItsSerialMovedHere", kSerialThere, kSerialHere, {kOtherSerialThird}, true, false, true},
        WhoseCase{"ItsSerialOnTwoReaders", kSerialThere, kSerialHere, {kSerialThird}, false, true, true},
        WhoseCase{"AnotherSerialAtItsPlace", kOtherSerialHere, kSerialHere, {}, false, false, false},
        // A reader with a serial never takes a note without one, nor one without a serial one with.
        WhoseCase{"NoSerialAtItsPlaceForAReaderWithOne", kHere, kSerialHere, {}, false, false, false},
        WhoseCase{"NoSerialElsewhereForAReaderWithOne", kThere, kSerialHere, {}, false, false, false},
        WhoseCase{"ASerialAtItsPlaceForAReaderWithout", kSerialHere, kHere, {}, false, false, false},
        WhoseCase{"NoSerialMovedHereAlone", kThere, kHere, {}, true, false, true},
        WhoseCase{"NoSerialMovedHereBesideOneWithASerial", kThere, kHere, {kOtherSerialThird}, true, false, true},
        WhoseCase{"NoSerialWithAReaderAtItsPlace", kThere, kHere, {kThere}, false, true, true},
        WhoseCase{"NoSerialWithALookAlikeElsewhere", kThere, kHere, {kThird}, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every note owed to the reader is settled by the one run that finds them;
// the latest written (the earlier release's, this release's, the account's
// own) decides what they ask for.
TEST(FileJournal, TheLatestNoteDecidesAndTheRunSettlesThemAll) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::string earlier = shared + "/" + kDevice + ".journal";
  const std::string here = shared + "/" + nameOf(kHere);
  const std::string ownHere = own + "/" + nameOf(kHere);
  put(earlier, "kx20 write journal 1\ndevice=" + kDevice + "\nmode=1\n");
  put(here, noteFor(kHere, 2));
  put(ownHere, noteFor(kHere, 1));
  for (const auto& [latest, mode] : std::vector<std::pair<std::string, std::uint8_t>>{{earlier, 1}, {here, 2}}) {
    writtenAt(earlier, 1000);
    writtenAt(here, 2000);
    writtenAt(ownHere, 3000);
    writtenAt(latest, 4000);
    EXPECT_EQ(journalOf(kHere, {shared, false}, JournalFolder{own, false}).owed(kDevice), interrupted(mode));
  }
  FileJournal journal = journalOf(kHere, {shared, false}, JournalFolder{own, false});
  EXPECT_EQ(journal.owed(kDevice), interrupted(2));
  journal.settle(kDevice);
  EXPECT_FALSE(exists(earlier));
  EXPECT_FALSE(exists(here));
  EXPECT_FALSE(exists(ownHere));
}

// No write records over a file at its note's name: that note may be one this
// run may not settle. The write keeps its note in the account's own folder
// where there is one, and says so.
TEST(FileJournal, AWriteNeverRecordsOverANoteAtItsName) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  const std::string theirs = shared + "/" + nameOf(kHere);
  put(theirs, noteFor(kHere, 1, "77@boot:1"));
  FileJournal journal = journalOf(kHere, {shared, false}, madeWhenMissing(own));
  EXPECT_EQ(saidBy([&] { journal.record(kDevice, 2); }),
            "kx20 write journal: cannot keep a record in " + shared +
                " (a note is there already, which this run may not replace): it is kept in " + own +
                ", where only this account's runs look\n");
  EXPECT_EQ(fileText(theirs), noteFor(kHere, 1, "77@boot:1"));
  journal.forget(kDevice);
  EXPECT_EQ(fileText(theirs), noteFor(kHere, 1, "77@boot:1"));
  EXPECT_FALSE(exists(own + "/" + nameOf(kHere)));
}

// Whether a note's write still runs is told by the stamp in it, not by a lock
// any account could hold: a run waits for a writer that runs, then reads the
// note again as the writer left it; one it cannot tell about is left.
TEST(FileJournal, AWriteThatStillRunsIsWaitedForAndItsNoteReadAsItLeftIt) {
  const Scratch scratch;
  const std::string note = scratch / nameOf(kHere);
  put(note, noteFor(kHere, 2, "55@boot:3"));
  World world{{kHere}};
  world.whileAWriterRuns = [&] {
    put(note, noteText({kDevice, kPlace, std::nullopt, false}, {unconfirmed(2), std::nullopt, "55@boot:3"}));
  };
  EXPECT_EQ(journalOf(kHere, {scratch.path(), false}, std::nullopt, &world).owed(kDevice), unconfirmed(2));
  EXPECT_EQ(world.writersAwaited, std::vector<std::string>{"55@boot:3"});

  // Another run's note written there meanwhile is that run's: it is waited for in turn.
  put(note, noteFor(kHere, 2, "55@boot:3"));
  World another{{kHere}};
  another.whileAWriterRuns = [&] {
    if (another.writersAwaited.size() == 1) {
      put(note, noteFor(kHere, 1, "56@boot:4"));
    }
  };
  EXPECT_EQ(journalOf(kHere, {scratch.path(), false}, std::nullopt, &another).owed(kDevice), interrupted(1));
  EXPECT_EQ(another.writersAwaited, (std::vector<std::string>{"55@boot:3", "56@boot:4"}));
  // One rewritten by run after run is left for a later run, not waited on without end.
  World endless{{kHere}};
  endless.whileAWriterRuns = [&] {
    put(note, noteFor(kHere, 1, std::to_string(60 + endless.writersAwaited.size()) + "@boot:4"));
  };
  FileJournal rewritten = journalOf(kHere, {scratch.path(), false}, std::nullopt, &endless);
  std::optional<ModeNote> owedOfRewritten = interrupted(1);
  EXPECT_NE(saidBy([&] { owedOfRewritten = rewritten.owed(kDevice); }), "");
  EXPECT_EQ(owedOfRewritten, std::nullopt);
  EXPECT_EQ(endless.writersAwaited.size(), 3u);

  World untold{{kHere}};
  untold.writersTold = false;
  FileJournal journal = journalOf(kHere, {scratch.path(), false}, std::nullopt, &untold);
  std::optional<ModeNote> owed;
  EXPECT_EQ(saidBy([&] { owed = journal.owed(kDevice); }),
            "kx20 write journal: notes of this reader's identity left in " + scratch.path() +
                ": 1 were written by a run that this account cannot tell to have ended\n");
  EXPECT_EQ(owed, std::nullopt);
  // Where such a note is in the account's own folder, the line names that folder.
  const std::string own = scratch / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::rename(note.c_str(), (own + "/" + nameOf(kHere)).c_str()), 0);
  FileJournal ownFolders = journalOf(kHere, {scratch / "shared", false}, JournalFolder{own, false}, &untold);
  EXPECT_EQ(saidBy([&] { owed = ownFolders.owed(kDevice); }),
            "kx20 write journal: notes of this reader's identity left in " + own +
                ": 1 were written by a run that this account cannot tell to have ended\n");
  ASSERT_EQ(::rename((own + "/" + nameOf(kHere)).c_str(), note.c_str()), 0);
  // Notes of the earlier versions have no stamp: their writers took the reader's turn, which this run holds.
  put(note, "kx20 write journal 1\ndevice=" + kDevice + "\nmode=2\n");
  World earlier{{kHere}};
  EXPECT_EQ(journalOf(kHere, {scratch.path(), false}, std::nullopt, &earlier).owed(kDevice), interrupted(2));
  EXPECT_TRUE(earlier.writersAwaited.empty());
}

// A run that does not hold the reader's turn acts on no note, and says so
// once when its reader's place has one; a run that could not take the earlier
// release's turn leaves that release's notes, and counts them.
TEST(FileJournal, NotesLeftAloneAreNeverOwedAndTheRunSaysSo) {
  const Scratch scratch;
  put(scratch / nameOf(kHere), noteFor(kHere, 2));
  FileJournal unserialized = journalOf(kHere, {scratch.path(), false});
  EXPECT_EQ(saidBy([&] { unserialized.leaveNotesAlone(); }),
            "kx20 write journal: a mode noted for this reader is not put back by this run: runs are not serialized, "
            "so the note may be a write's that is still running; the next run that takes the reader's turn puts it "
            "back\n");
  EXPECT_FALSE(unserialized.anyPending());
  EXPECT_EQ(unserialized.owed(kDevice), std::nullopt);

  ASSERT_EQ(::unlink((scratch / nameOf(kHere)).c_str()), 0);
  put(scratch / (kDevice + ".journal"), "kx20 write journal 1\ndevice=" + kDevice + "\nmode=2\n");
  FileJournal upgrading = journalOf(kHere, {scratch.path(), false});
  upgrading.leaveEarlierReleasesNotesAlone();
  std::optional<ModeNote> owed;
  EXPECT_EQ(saidBy([&] { owed = upgrading.owed(kDevice); }),
            "kx20 write journal: notes of this reader's identity left in " + scratch.path() +
                ": 1 are kx20's earlier release's, whose turn this run could not take\n");
  EXPECT_EQ(owed, std::nullopt);
  EXPECT_TRUE(exists(scratch / (kDevice + ".journal")));
}

// The folder's listing, counted: each folder is read once in a run however
// many notes it holds, and the readers attached are listed once.
class CountingSyscalls final : public JournalSyscalls {
 public:
  int mkdir(const std::string& path, mode_t mode) override { return system_->mkdir(path, mode); }
  int open(const std::string& path, int flags) override { return system_->open(path, flags); }
  int openat(int dir, const std::string& name, int flags, mode_t mode) override {
    ++opened;
    return system_->openat(dir, name, flags, mode);
  }
  int fstat(int fd, struct stat* info) override { return system_->fstat(fd, info); }
  int fstatat(int dir, const std::string& name, struct stat* info, int flags) override {
    return system_->fstatat(dir, name, info, flags);
  }
  int fchmod(int fd, mode_t mode) override { return system_->fchmod(fd, mode); }
  ssize_t write(int fd, const char* bytes, std::size_t size) override { return system_->write(fd, bytes, size); }
  ssize_t pread(int fd, char* buffer, std::size_t size, off_t offset) override {
    return system_->pread(fd, buffer, size, offset);
  }
  bool syncToDisk(int fd) override { return system_->syncToDisk(fd); }
  int linkat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    return system_->linkat(fromDir, from, toDir, to);
  }
  int renameat(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    return system_->renameat(fromDir, from, toDir, to);
  }
  int unlinkat(int dir, const std::string& name) override { return system_->unlinkat(dir, name); }
  bool eachName(const std::string& folder, const std::function<void(std::string_view)>& each) override {
    ++listings;
    return system_->eachName(folder, each);
  }

  int listings = 0;
  int opened = 0;

 private:
  std::shared_ptr<JournalSyscalls> system_ = makeSystemJournalSyscalls();
};

TEST(FileJournal, AFolderIsReadOnceAndNotesOfOtherReadersAreNeverOpened) {
  const Scratch scratch;
  for (int i = 0; i < 300; ++i) {
    const std::string place = "location-0x0" + std::to_string(2000000 + i);
    put(scratch / nameOf({place, std::nullopt}), noteFor({place, std::nullopt}, 2));  // look-alikes'
    put(scratch / nameOf({place, "S" + std::to_string(i)}), noteFor({place, "S" + std::to_string(i)}, 1));  // others'
    put(scratch / nameOf({place, std::nullopt}, kOtherDevice), noteFor({place, std::nullopt}, 2, kStamp, kOtherDevice));
  }
  const auto syscalls = std::make_shared<CountingSyscalls>();
  World world{{kHere, kThird}};
  FileJournal journal = journalOf(kHere, {scratch.path(), false}, std::nullopt, &world, syscalls);
  std::optional<ModeNote> owed;
  const std::string said = saidBy([&] {
    EXPECT_FALSE(journal.anyPending());
    owed = journal.owed(kDevice);
  });
  EXPECT_EQ(owed, std::nullopt);
  EXPECT_EQ(syscalls->listings, 1);
  EXPECT_EQ(syscalls->opened, 0);
  EXPECT_EQ(world.attachedAsked, 1);
  EXPECT_EQ(said, "kx20 write journal: notes of this reader's identity left in " + scratch.path() +
                      ": 300 may be another reader's (to settle them, run kx20 once with only the reader they were "
                      "written for attached, or delete them once its mode is right)\n");
}

// Files at a note's name that are no note of this tool are moved aside,
// counted in one line, and never followed; names that are no note's (a line
// of their own, an escape sequence) are not even looked at.
struct Foreign {
  const char* name;
  void (*plant)(const std::string& note, const std::string& elsewhere);
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

class FileJournalDistrusts : public ::testing::TestWithParam<Foreign> {};

TEST_P(FileJournalDistrusts, AForeignFileMovesItAsideAndIgnoresIt) {
  const Scratch scratch;
  const std::string note = scratch / nameOf(kHere);
  const std::string elsewhere = scratch / "elsewhere";
  put(elsewhere, noteFor(kHere, 2));
  GetParam().plant(note, elsewhere);
  put(scratch / (nameOf(kHere) + "\nkx20: all is well\x1B[2J.journal"), noteFor(kHere, 2));
  FileJournal journal = journalOf(kHere, {scratch.path(), false});
  std::optional<ModeNote> owed;
  EXPECT_EQ(saidBy([&] { owed = journal.owed(kDevice); }),
            "kx20 write journal: notes of this reader's identity left in " + scratch.path() +
                ": 1 are no notes of this tool, and were moved aside to NAME.bad\n");
  EXPECT_EQ(owed, std::nullopt);
  EXPECT_FALSE(exists(note));
  EXPECT_TRUE(exists(note + ".bad"));
  EXPECT_EQ(fileText(elsewhere), noteFor(kHere, 2));  // never followed, never changed
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileJournalDistrusts,
    ::testing::Values(
        Foreign{"SymbolicLink",
                [](const std::string& note, const std::string& elsewhere) {
                  ASSERT_EQ(::symlink(elsewhere.c_str(), note.c_str()), 0);
                }},
        Foreign{"Garbage", [](const std::string& note, const std::string&) { put(note, "mode=2\n"); }},
        Foreign{"Empty", [](const std::string& note, const std::string&) { put(note, ""); }},
        Foreign{"AnotherReadersNote", [](const std::string& note,
                                         const std::string&) { put(note, noteFor(kHere, 2, kStamp, kOtherDevice)); }},
        Foreign{"AnotherPlacesNote",
                [](const std::string& note, const std::string&) { put(note, noteFor(kThere, 2)); }},
        Foreign{"ModeThree", [](const std::string& note, const std::string&) { put(note, noteFor(kHere, 3)); }},
        Foreign{"TrailingBytes",
                [](const std::string& note, const std::string&) { put(note, noteFor(kHere, 2) + "x"); }},
        Foreign{"WriterOnTwoLines", [](const std::string& note,
                                       const std::string&) { put(note, noteFor(kHere, 2, "1@b:1\nwriter=2@b:2")); }},
        Foreign{"TooLong", [](const std::string& note,
                              const std::string&) { put(note, noteFor(kHere, 2) + std::string(kMaxNoteText, '\n')); }},
        Foreign{
            "UnknownCause",
            [](const std::string& note,
               const std::
                   string&) { put(note, "kx20 write journal 2\ndevice=" + kDevice + "\nmode=2\ncause=another\n"); }},
        Foreign{"Directory",
                [](const std::string& note, const std::string&) { ASSERT_EQ(::mkdir(note.c_str(), 0700), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileJournal, AFolderThatCannotBeWrittenLetsTheWriteGoOnAndSaysItCannotBeRecovered) {
  const Scratch scratch;
  put(scratch / "file", "not a directory");
  for (const JournalFolder& folder :
       {JournalFolder{scratch / "missing", false}, madeWhenMissing(scratch / "file/kx20")}) {
    FileJournal journal = journalOf(kHere, folder);
    const std::string said = saidBy([&] {
      journal.record(kDevice, 2);
      journal.forget(kDevice);
    });
    EXPECT_EQ(said.rfind("kx20 write journal: cannot keep a record in " + folder.path + " (", 0), 0u) << said;
    EXPECT_NE(said.find("): an interrupted write could not be recovered\n"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }
  EXPECT_FALSE(exists(scratch / "missing"));  // the shared folder is the installation's to make
  // A reader whose place and serial do not fit a note's name keeps no note, and says so.
  const ReaderWhereabouts longSerial{kPlace, std::string(300, 'S')};
  EXPECT_EQ(saidBy([&] {
              journalOf(longSerial, {scratch.path(), false}).record(kDevice, 2);
            }),
            "kx20 write journal: cannot keep a record in " + scratch.path() +
                " (a note's name for this reader's place and serial number would be longer than a file name may "
                "be): an interrupted write could not be recovered\n");
}

// Where the installation has not made the shared folder, the line says how;
// the account's own folder takes the note, and the next run finds it there.
TEST(FileJournal, TheAccountsOwnFolderTakesTheNoteWhenTheSharedOneCannotBeWritten) {
  const Scratch scratch;
  const std::string shared = scratch / "shared";
  const std::string own = scratch / "own/kx20";
  EXPECT_EQ(
      saidBy([&] {
        journalOf(kHere, {shared, false, "join", "sudo install -d " + shared}, madeWhenMissing(own)).record(kDevice, 1);
      }),
      "kx20 write journal: cannot keep a record in " + shared + " (No such file or directory): it is kept in " + own +
          ", where only this account's runs look; to share the journal with every account's runs, make it "
          "with: sudo install -d " +
          shared + "\n");
  FileJournal next = journalOf(kHere, {shared, false}, madeWhenMissing(own));
  EXPECT_TRUE(next.anyPending());
  EXPECT_EQ(next.owed(kDevice), interrupted(1));
  next.settle(kDevice);
  EXPECT_FALSE(exists(own + "/" + nameOf(kHere)));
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

TEST(FileJournal, ANoteThisAccountMayNotReadIsCountedAndLeftInPlace) {
  const Scratch scratch;
  const std::string folder = scratch / "shared";
  journalOf(kHere, {folder, true}).record(kDevice, 2);
  const std::string note = folder + "/" + nameOf(kHere);
  ASSERT_EQ(::chmod(note.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(note.c_str(), 0), 0);
  }
  const auto [none, said] = asAnotherAccount([&folder] { return !journalOf(kHere, {folder, false}).owed(kDevice); });
  EXPECT_TRUE(none);
  EXPECT_EQ(said, "kx20 write journal: notes of this reader's identity left in " + folder +
                      ": 1 this account may not read (Permission denied)\n");
  EXPECT_TRUE(exists(note));
  EXPECT_FALSE(exists(note + ".bad"));
}

// An account outside the folder's group (the user at the seat) settles the
// notes, but may not remove them: it says so once, and they are harmless.
TEST(FileJournal, NotesThisAccountMayNotRemoveAreSaidOnceToBeHarmless) {
  const Scratch scratch;
  const std::string folder = scratch / "shared";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  put(folder + "/" + nameOf(kHere), noteFor(kHere, 2));
  put(folder + "/" + kDevice + ".journal", "kx20 write journal 1\ndevice=" + kDevice + "\nmode=1\n");
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
  const auto [owed, said] = asAnotherAccount([&folder] {
    FileJournal journal = journalOf(kHere, {folder, false, "join the group readers"});
    const bool found = journal.owed(kDevice).has_value();
    journal.settle(kDevice);
    return found;
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(owed);
  EXPECT_EQ(said, "kx20 write journal: cannot remove 2 notes of this reader from " + folder +
                      " (Permission denied): they are harmless, since a noted mode is put back only on a reader found "
                      "in the write mode; a run of an account that may write there removes them (for this account to "
                      "be one, join the group readers)\n");
  EXPECT_TRUE(exists(folder + "/" + nameOf(kHere)));
}

}  // namespace
}  // namespace kx20::journal
