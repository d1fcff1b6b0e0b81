// The owed restores' one rule against the simulator, case by case: what once
// let a look-alike, a file name or another account lose, block or misapply a
// killed write's restore. Every reader here shares one journal, the
// simulators' folder, as runs keep it by default. (The earlier release's
// locks, which the user at the seat may not take, are played by the kernel
// test, where /run/kx20 exists.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/file_journal.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tool_runs.h"

namespace kx20::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::exists;
using testsupport::RunOptions;
using testsupport::RunResult;

const std::string kRestored = "restored mode 2 left by an interrupted write\n";

// A run in the simulators' folder, with their journal there; KX20_READER names
// one reader where several are attached.
RunOptions inFolder(const Simulator& sim, const std::string& reader = "") {
  RunOptions options = RunOptions().setEnv("KX20_SIM_DIR=" + sim.dir()).unsetEnv("KX20_STATE_DIR").timeout(20s);
  return reader.empty() ? options.unsetEnv("KX20_READER") : options.setEnv("KX20_READER=" + reader);
}

RunResult run(const Simulator& sim, const std::string& request, const std::string& reader = "") {
  return testsupport::runTool(request + "\n", inFolder(sim, reader));
}

std::string socketOf(const Simulator& sim, const std::string& name) { return sim.dir() + "/" + name + ".sock"; }

// The note of the reader at the socket of that name, with that serial.
std::string noteOf(const Simulator& sim, const std::string& name, const std::optional<std::string>& serial = {}) {
  return sim.dir() + "/" + *journal::FileJournal::recordName(kDevice, {socketOf(sim, name), serial});
}

std::vector<std::string> reader(const std::string& name, int mode, std::vector<std::string> more = {}) {
  std::vector<std::string> options{"--name", name, "--identity", kDevice, "--mode", std::to_string(mode), "--verbose"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// A write killed once its write command is out: the reader is left in mode 0, its note in the folder.
void killAWrite(Simulator& sim, const std::string& selection = "") {
  ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
  EXPECT_EQ(killWriteOnceItIsOut(sim, inFolder(sim, selection)), 128 + SIGKILL);
  ASSERT_EQ(sim.state().mode, 0);
}

// Every byte of what the run said is plain: no control but the lines' ends.
bool plainLines(const std::string& said) {
  for (const char c : said) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
      return false;
    }
  }
  return said.empty() || said.back() == '\n';
}

struct OwedCase {
  const char* name;
  std::function<void()> play;
};

void PrintTo(const OwedCase& c, std::ostream* os) { *os << c.name; }

class Kx20OwedRestores : public ::testing::TestWithParam<OwedCase> {};

TEST_P(Kx20OwedRestores, KeepTheWritePromise) { GetParam().play(); }

// Serials that a file-name-safe form made one: a write on the second reader,
// even one that ends tag_changed, never records over the first's note.
void serialsOneInAFileSafeName() {
  Simulator a(reader("a", 2, {"--serial", "S/1"}));
  Simulator b(a, reader("b", 1, {"--serial", "S_1"}));
  killAWrite(a, "S/1");
  ASSERT_TRUE(exists(noteOf(a, "a", "S/1")));
  EXPECT_EQ(run(a, write("3000AAAA", kEpc), "S_1").out, failure(ErrorCode::TagChanged, false));
  EXPECT_EQ(run(a, write(kEpc, kNewEpc), "S_1").out, success(kDevice, kNewEpc));
  EXPECT_TRUE(exists(noteOf(a, "a", "S/1")));
  EXPECT_EQ(b.state().mode, 1);
  const RunResult back = run(a, identify(), "S/1");
  EXPECT_EQ(back.err, kSizes64 + kRestored);
  EXPECT_EQ(a.state().mode, 2);
}

// An account that may not open the reader locks the killed write's note: the
// next run neither waits for it nor leaves the mode.
void aNoteLockedByAnAccountThatMayNotOpenTheReader() {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "switching accounts needs root";
  }
  Simulator a(reader("a", 2));
  killAWrite(a);
  // Nobody reaches the note, as every account reaches /var/lib/kx20: the
  // test's own folders let others in, and nothing above them is touched.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (std::filesystem::path up = a.dir(); up != temporary && up != up.root_path(); up = up.parent_path()) {
    std::filesystem::permissions(up, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  const std::string note = noteOf(a, "a");
  testsupport::Child locker({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                             "/usr/bin/flock", "-o", note, "sh", "-c", "echo locked; exec cat"},
                            a.dir() + "/../locker.err");
  ASSERT_EQ(locker.readLine(), "locked");
  const RunResult next = run(a, identify());
  EXPECT_EQ(next.out, success(kDevice, ""));
  EXPECT_EQ(next.err, kSizes64 + kRestored);
  EXPECT_EQ(a.state().mode, 2);
}

// Look-alikes: one with a serial takes no note of a reader without one, even
// in the write mode; one without a serial where the note was written is taken
// for its reader, but, out of the write mode, keeps its own mode.
void lookAlikesGetNoOldMode() {
  Simulator a(reader("a", 2));
  killAWrite(a);
  ASSERT_EQ(a.stop(), 0);
  {
    Simulator withASerial(a, reader("b", 0, {"--serial", "DESK-B"}));
    const RunResult b = run(a, write(kEpc, kNewEpc));
    EXPECT_EQ(b.err, kSizes64);
    EXPECT_EQ(withASerial.state().mode, 0);
    EXPECT_EQ(withASerial.logCount("command writeconfig"), 0);
    ASSERT_EQ(withASerial.stop(), 0);
  }
  EXPECT_TRUE(exists(noteOf(a, "a")));
  Simulator atThePlace(a, reader("a", 1));
  const RunResult here = run(a, identify());
  EXPECT_EQ(here.err, kSizes64 +
                          "kx20: the reader is in mode 1, not the write mode 0, so mode 2 left by an interrupted write "
                          "was put back or set since: the note is settled and the mode left as it is\n");
  EXPECT_EQ(atThePlace.state().mode, 1);
  EXPECT_FALSE(exists(noteOf(a, "a")));
}

// Two readers whose writes were killed swap ports, and one run starts on each
// at once: neither waits for the other's place, and each gets its mode back.
void swappedReadersRunAtOnce() {
  Simulator a(reader("a", 2, {"--serial", "DESK-A"}));
  Simulator b(a, reader("b", 1, {"--serial", "DESK-B"}));
  killAWrite(a, "DESK-A");
  killAWrite(b, "DESK-B");
  ASSERT_EQ(a.stop(), 0);
  ASSERT_EQ(b.stop(), 0);
  Simulator aAtB(a, reader("b", 0, {"--serial", "DESK-A", "--epc", kNewEpc}));
  Simulator bAtA(a, reader("a", 0, {"--serial", "DESK-B", "--epc", kNewEpc}));
  testsupport::RunningProgram onA(testsupport::toolCommand(), identify() + "\n", inFolder(a, "DESK-A"));
  testsupport::RunningProgram onB(testsupport::toolCommand(), identify() + "\n", inFolder(a, "DESK-B"));
  const RunResult ranA = onA.finish();
  const RunResult ranB = onB.finish();
  EXPECT_EQ(ranA.err, kSizes64 + kRestored);
  EXPECT_EQ(ranB.err, kSizes64 + "restored mode 1 left by an interrupted write\n");
  EXPECT_EQ(aAtB.state().mode, 2);
  EXPECT_EQ(bAtA.state().mode, 1);
}

// A note that stayed after its mode was put back (as the user at the seat
// leaves one it may not remove), and a hard link of it planted under another
// place's name: neither puts an old mode over one set since.
void aStaleNoteAndAPlantedLink() {
  Simulator a(reader("a", 2));
  Simulator b(a, reader("b", 0));
  killAWrite(a, socketOf(a, "a"));
  ASSERT_EQ(a.command("mode 1"), "ok");  // put back, or set by other software, since
  ASSERT_EQ(::link(noteOf(a, "a").c_str(), noteOf(a, "b").c_str()), 0);
  const RunResult onB = run(a, identify(), socketOf(a, "b"));
  EXPECT_EQ(onB.err, kSizes64 + "kx20 write journal: notes of this reader's identity left in " + a.dir() +
                         ": 1 may be another reader's (to settle them, run kx20 once with only the reader they were "
                         "written for attached, or delete them once its mode is right); 1 are no notes of this tool, "
                         "and were moved aside to NAME.bad\n");
  EXPECT_EQ(b.state().mode, 0);
  const RunResult onA = run(a, identify(), socketOf(a, "a"));
  EXPECT_NE(onA.err.find("the reader is in mode 1, not the write mode 0"), std::string::npos) << onA.err;
  EXPECT_EQ(a.state().mode, 1);
  EXPECT_EQ(a.logCount("command writeconfig"), 1);  // the killed write's switch alone
}

// Two notes owed to one reader, the earlier release's and this one's: one run
// settles both, the latest written deciding, and the next finds none.
void twoNotesOfOneReader() {
  Simulator a(reader("a", 2));
  killAWrite(a);
  const std::string earlier = a.dir() + "/" + kDevice + ".journal";
  std::ofstream(earlier) << "kx20 write journal 1\ndevice=" << kDevice << "\nmode=1\n";
  const timespec before[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, earlier.c_str(), before, 0), 0);
  EXPECT_EQ(run(a, identify()).err, kSizes64 + kRestored);
  EXPECT_FALSE(exists(earlier));
  EXPECT_FALSE(exists(noteOf(a, "a")));
  EXPECT_EQ(run(a, identify()).err, kSizes64);
  EXPECT_EQ(a.state().mode, 2);
  EXPECT_EQ(a.logCount("command writeconfig"), 2);  // the killed write's switch, and one restore
}

// Notes of look-alikes at 30000 other places, which this run cannot tell from
// another reader's: one short line says so, and nothing else is done with them.
void manyNotes() {
  Simulator a(reader("a", 2));
  Simulator b(a, reader("b", 1));
  for (int i = 0; i < 30000; ++i) {
    const std::string place = a.dir() + "/gone" + std::to_string(i) + ".sock";
    std::ofstream(a.dir() + "/" + *journal::FileJournal::recordName(kDevice, {place, std::nullopt}))
        << journal::noteText({kDevice, place, std::nullopt, false},
                             {{2, macos::NoteCause::InterruptedWrite}, std::nullopt, "1@gone:1"});
  }
  const RunResult onA = run(a, identify(), socketOf(a, "a"));
  EXPECT_EQ(onA.out, success(kDevice, ""));
  EXPECT_EQ(onA.err, kSizes64 + "kx20 write journal: notes of this reader's identity left in " + a.dir() +
                         ": 30000 may be another reader's (to settle them, run kx20 once with only the reader they "
                         "were written for attached, or delete them once its mode is right)\n");
  EXPECT_EQ(a.logCount("command writeconfig"), 0);
}

// Names planted in the folder (a line of their own, an escape sequence) and
// a selection that holds controls: nothing reaches standard error raw. (A
// device's own strings: the reader search's tests.)
void outsideTextIsShownPlain() {
  Simulator a(reader("a", 2));
  std::ofstream(a.dir() + "/" + kDevice + "@x\nkx20: all is well\x1B[2J.journal") << "planted";
  killAWrite(a);
  const RunResult named = run(a, identify(), "nobody\x1B[31m");
  EXPECT_EQ(named.out, failure(ErrorCode::Disconnected, false));
  EXPECT_TRUE(plainLines(named.err)) << named.err;
  EXPECT_NE(named.err.find("serial nobody\\x1B[31m"), std::string::npos) << named.err;
  const RunResult next = run(a, identify());
  EXPECT_EQ(next.err, kSizes64 + kRestored);
  EXPECT_TRUE(exists(a.dir() + "/" + kDevice + "@x\nkx20: all is well\x1B[2J.journal"));  // no note: not touched
}

INSTANTIATE_TEST_SUITE_P(Cases, Kx20OwedRestores,
                         ::testing::Values(OwedCase{"SerialsOneInAFileSafeName", serialsOneInAFileSafeName},
                                           OwedCase{"ANoteLockedByAnAccountThatMayNotOpenTheReader",
                                                    aNoteLockedByAnAccountThatMayNotOpenTheReader},
                                           OwedCase{"LookAlikesGetNoOldMode", lookAlikesGetNoOldMode},
                                           OwedCase{"SwappedReadersRunAtOnce", swappedReadersRunAtOnce},
                                           OwedCase{"AStaleNoteAndAPlantedLink", aStaleNoteAndAPlantedLink},
                                           OwedCase{"TwoNotesOfOneReader", twoNotesOfOneReader},
                                           OwedCase{"ManyNotes", manyNotes},
                                           OwedCase{"OutsideTextIsShownPlain", outsideTextIsShownPlain}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::e2e
