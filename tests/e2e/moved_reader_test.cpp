// A killed write's note follows its reader, as readers are really handled: a
// reader unplugged and plugged into another port (a second simulator of the
// same identity under another name plays it there), another reader of that
// identity plugged in where it was, and a write still running when its reader
// went away. All of them share one journal, the simulators' folder, as runs
// keep it by default.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error_code.h"
#include "journal/file_journal.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_state.h"
#include "tool_runs.h"

namespace kx20::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::exists;
using testsupport::RunResult;

const std::string kRestored = "restored mode 2 left by an interrupted write\n";

// Runs in the simulators' folder, with their journal there.
testsupport::RunOptions inFolderOf(const Simulator& sim) {
  return testsupport::RunOptions().setEnv("KX20_SIM_DIR=" + sim.dir()).unsetEnv("KX20_STATE_DIR").timeout(90s);
}

RunResult runIn(const Simulator& sim, const std::string& request) {
  return testsupport::runTool(request + "\n", inFolderOf(sim));
}

// The note of the reader at the socket of that name.
std::string noteOf(const Simulator& sim, const std::string& name,
                   const std::optional<std::string>& serial = std::nullopt) {
  return sim.dir() + "/" + *journal::FileJournal::recordName(kDevice, {sim.dir() + "/" + name + ".sock", serial});
}

// The reader as it is left by a write killed at port `a`, then unplugged
// there: mode 0, the new EPC, its note at a.
std::vector<std::string> asLeft(const std::string& name, std::vector<std::string> more = {}) {
  std::vector<std::string> options{"--name", name, "--identity", kDevice, "--mode", "0", "--epc", kNewEpc, "--verbose"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

void killAWriteAndUnplug(Simulator& a) {
  ASSERT_EQ(a.command("fault writeepc delay 1500"), "ok");
  EXPECT_EQ(killWriteOnceItIsOut(a, inFolderOf(a)), 128 + SIGKILL);
  ASSERT_EQ(a.state().mode, 0);
  ASSERT_EQ(a.stop(), 0);
}

// Moved to port b, its first run there puts its mode back; back at port a
// later, nothing noted there puts an old mode over what was set since.
TEST(Kx20MovedReader, GetsItsModeBackAtItsNewPortAndNoneAtItsOldOne) {
  Simulator a({"--name", "a", "--identity", kDevice, "--mode", "2", "--verbose"});
  killAWriteAndUnplug(a);
  ASSERT_TRUE(exists(noteOf(a, "a")));

  {
    Simulator b(a, asLeft("b"));
    const RunResult moved = runIn(a, identify());
    EXPECT_EQ(moved.out, success(kDevice, ""));
    EXPECT_EQ(moved.err, kSizes64 + kRestored);
    EXPECT_EQ(b.state().mode, 2);
    EXPECT_FALSE(exists(noteOf(a, "a")));
    ASSERT_EQ(b.command("mode 1"), "ok");  // set by other software in between
    ASSERT_EQ(b.stop(), 0);
  }

  Simulator back(a, asLeft("a", {"--mode", "1"}));
  const RunResult identified = runIn(a, identify());
  EXPECT_EQ(identified.out, success(kDevice, ""));
  EXPECT_EQ(identified.err, kSizes64);
  const RunResult written = runIn(a, write(kNewEpc, kEpc));
  EXPECT_EQ(written.out, success(kDevice, kEpc));
  EXPECT_EQ(written.err, kSizes64);
  EXPECT_EQ(back.state().mode, 1);
  EXPECT_EQ(back.logCount("command writeconfig"), 2);  // the write's own switch and restore
}

// Another reader of the same identity plugged in where the killed one was is
// not given its mode; the killed one, plugged in anywhere, is.
TEST(Kx20MovedReader, WithASerialNumberItsNoteIsItsAloneWhereverEitherIsPlugged) {
  Simulator a({"--name", "a", "--identity", kDevice, "--mode", "2", "--serial", "DESK-A", "--verbose"});
  killAWriteAndUnplug(a);
  const std::string note = noteOf(a, "a", "DESK-A");
  ASSERT_TRUE(exists(note));

  {
    Simulator c(a, asLeft("a", {"--mode", "1", "--serial", "DESK-C"}));
    const RunResult other = runIn(a, write(kNewEpc, kEpc));
    EXPECT_EQ(other.out, success(kDevice, kEpc));
    EXPECT_EQ(other.err, kSizes64);
    EXPECT_EQ(c.state().mode, 1);
    EXPECT_EQ(c.logCount("command writeconfig"), 2);  // its own switch and restore, and no other mode
    ASSERT_EQ(c.stop(), 0);
  }
  EXPECT_TRUE(exists(note));

  Simulator moved(a, asLeft("b", {"--serial", "DESK-A"}));
  const RunResult back = runIn(a, getPower());
  EXPECT_EQ(back.out, success(kDevice, "", ",\"power\":20"));
  EXPECT_EQ(back.err, kSizes64 + kRestored);
  EXPECT_EQ(moved.state().mode, 2);
  EXPECT_FALSE(exists(note));
}

// Without serial numbers, a note of another port where a reader is attached
// now may be that reader's: it is left, and the run says how to settle it.
TEST(Kx20MovedReader, LeavesANoteItCannotBeSureOfAndSaysHowToSettleIt) {
  Simulator a({"--name", "a", "--identity", kDevice, "--mode", "2", "--verbose"});
  ASSERT_EQ(a.command("fault writeepc delay 1500"), "ok");
  EXPECT_EQ(killWriteOnceItIsOut(a, inFolderOf(a)), 128 + SIGKILL);
  Simulator b(a, asLeft("b", {"--mode", "1"}));  // a look-alike at another port; a stays

  const RunResult beside =
      testsupport::runTool(identify() + "\n", inFolderOf(a).setEnv("KX20_READER=" + b.dir() + "/b.sock"));
  EXPECT_EQ(beside.out, success(kDevice, ""));
  EXPECT_EQ(beside.err, kSizes64 + "kx20 write journal: notes of this reader's identity left in " + a.dir() +
                            ": 1 may be another reader's (to settle them, run kx20 once with only the reader they "
                            "were written for attached, or delete them once its mode is right)\n");
  EXPECT_EQ(b.state().mode, 1);
  EXPECT_TRUE(exists(noteOf(a, "a")));
}

// A write whose reader went away mid-write is still running: the reader's run
// at its new port waits for it (holding the journal's folder open while it
// waits), and puts back what it left, as it left it.
TEST(Kx20MovedReader, TheRunAtTheNewPortWaitsForTheWriteItsReaderLeft) {
  Simulator a({"--name", "a", "--identity", kDevice, "--mode", "2", "--verbose"});
  ASSERT_EQ(a.command("fault writeepc drop"), "ok");
  testsupport::RunningProgram dying(testsupport::toolCommand(), write(kEpc, kNewEpc) + "\n", inFolderOf(a));
  ASSERT_TRUE(a.awaitLog("command writeepc"));
  ASSERT_EQ(::kill(dying.pid(), SIGSTOP), 0);  // held before it sees its reader gone
  ASSERT_EQ(a.stop(), 0);

  Simulator b(a, asLeft("b"));
  testsupport::RunningProgram moved(testsupport::toolCommand(), identify() + "\n", inFolderOf(a));
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::descriptorsOpenOn(moved.pid(), a.dir()) > 0; }));
  ASSERT_EQ(::kill(dying.pid(), SIGCONT), 0);

  const RunResult left = dying.finish();
  EXPECT_EQ(left.out, failure(ErrorCode::RestoreFailed, true));
  const RunResult run = moved.finish();
  EXPECT_EQ(run.out, success(kDevice, ""));
  EXPECT_EQ(run.err, kSizes64 + "restored mode 2 left by a restore that could not be confirmed\n");
  EXPECT_EQ(b.state().mode, 2);
  EXPECT_FALSE(exists(noteOf(a, "a")));
}

}  // namespace
}  // namespace kx20::e2e
