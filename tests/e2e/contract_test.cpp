// The write promise as a host relies on it, under what real hosts and readers
// do: runs that overlap, runs cancelled by a signal, and a reader that answers
// late. After an ok line the tag holds the new EPC; with "uncertain":false
// nothing was written; the reader's mode is back unless the run ended in
// ErrorCode::RestoreFailed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error_code.h"
#include "common/unique_fd.h"
#include "journal/file_journal.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_state.h"
#include "support/simulator.h"
#include "support/temp_dir.h"
#include "tool_runs.h"
#include "transport/exchange_timing.h"

namespace kx20::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::exists;
using testsupport::RunningProgram;
using testsupport::RunResult;

const std::string kOtherTag = "E2000000000000000000BEEF";

bool isOk(const RunResult& run) { return run.out.rfind("{\"ok\":true", 0) == 0; }
bool isUncertain(const RunResult& run) { return run.out.find("\"uncertain\":true") != std::string::npos; }
bool hasError(const RunResult& run, ErrorCode code) {
  return run.out.find(std::string("\"error\":\"") + errorName(code) + "\"") != std::string::npos;
}

// The promise, checked against the reader's true state after a write of newEpc.
void expectPromiseKept(const RunResult& run, const SimState& before, const SimState& after, const std::string& newEpc) {
  if (isOk(run)) {
    EXPECT_EQ(after.tag, newEpc) << run.out;
  }
  if (!isOk(run) && !isUncertain(run)) {
    EXPECT_EQ(after.tag, before.tag) << "nothing may have been written: " << run.out;
  }
  if (!hasError(run, ErrorCode::RestoreFailed)) {
    EXPECT_EQ(after.mode, before.mode) << run.out;
  }
}

// ---- overlapping runs ----

TEST(Kx20Overlap, TwoWritesAtOnceNeverBothSucceed) {
  Simulator sim({"--mode", "1"});
  ASSERT_EQ(sim.command("fault fastread delay 1500"), "ok");  // the first tag read is slow
  const std::string first = "300833B2DDD90140000000AA";
  const std::string second = "300833B2DDD90140000000BB";
  auto a = std::async(std::launch::async, [&] { return runTool(sim, write(kEpc, first)); });
  auto b = std::async(std::launch::async, [&] { return runTool(sim, write(kEpc, second)); });
  const RunResult runA = a.get();
  const RunResult runB = b.get();
  const SimState after = sim.state();
  // They take turns: the first writes, the second finds the tag changed.
  EXPECT_NE(isOk(runA), isOk(runB)) << runA.out << runB.out;
  EXPECT_EQ(after.tag, isOk(runA) ? first : second);
  EXPECT_EQ(after.mode, 1);
  EXPECT_EQ((isOk(runA) ? runB : runA).out, failure(ErrorCode::TagChanged, false));
}

TEST(Kx20Overlap, ARunWaitsForTheLockAndASignalThenEndsItWithItsLine) {
  Simulator sim;
  // The lock of the simulator's reader, taken as another run takes it.
  const UniqueFd held(::open((sim.dir() + "/kx20.sock.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  RunningProgram waiting = testsupport::startTool(inventory() + "\n", toolOptions(sim));
  // It has the lock file open: it waits for its turn.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return testsupport::descriptorsOpenOn(waiting.pid(), sim.dir() + "/kx20.sock.lock") > 0; }));
  ::kill(waiting.pid(), SIGTERM);
  const RunResult run = waiting.finish();
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
  EXPECT_EQ(run.out, failure(ErrorCode::Interrupted, false));
  // The test, no run of the tool, holds the lock: it is named at once, and
  // the reader was never opened.
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(run.err, "pid " + std::to_string(::getpid()) + " (" + name + "), not a kx20 run, holds " + sim.dir() +
                         "/kx20.sock.lock locked; waiting up to 60 s for it to let go\n");
}

// ---- cancellation ----

struct StopCase {
  const char* name;
  int signal;
  std::string fault;   // makes the moment last
  std::string moment;  // the simulator's log line that the signal follows
  bool uncertain;      // whether the write command had gone out
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Kx20Stopped : public ::testing::TestWithParam<StopCase> {};

// The longest a write may take from a stop signal to its line when no note
// of a killed write is pending: the EPC write's deadline and a wait step, the
// settle pause, and the restore's exchange; and what a loaded machine adds.
constexpr auto kWriteStopBound = 9500ms + 1500ms;

bool journalIsEmpty(const Simulator& sim) {
  return !std::filesystem::exists(sim.stateDir()) || std::filesystem::is_empty(sim.stateDir());
}

// A reader slow to answer, and a stop signal while it takes its time: the
// exchange that went out is waited for, so its answer never comes in for the
// restore's, and the line tells what happened, with the mode back.
TEST_P(Kx20Stopped, PutsTheModeBackWritesItsLineAndEndsByTheSignal) {
  const StopCase& c = GetParam();
  Simulator sim({"--mode", "1", "--verbose"});
  ASSERT_EQ(sim.command(c.fault), "ok");
  const SimState before = sim.state();
  RunningProgram tool = testsupport::startTool(write(kEpc, kNewEpc) + "\n", toolOptions(sim));
  ASSERT_TRUE(sim.awaitLog(c.moment));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(tool.pid(), c.signal);
  const RunResult run = tool.finish();
  EXPECT_LE(std::chrono::steady_clock::now() - signalled, kWriteStopBound);
  const SimState after = sim.state();

  EXPECT_EQ(run.out, failure(ErrorCode::Interrupted, c.uncertain));
  EXPECT_EQ(run.exitStatus, 128 + c.signal);
  EXPECT_EQ(run.err, kSizes64);
  EXPECT_EQ(after.mode, 1);
  EXPECT_EQ(after.tag, c.uncertain ? kNewEpc : kEpc);
  expectPromiseKept(run, before, after, kNewEpc);
  EXPECT_TRUE(journalIsEmpty(sim));  // the next run has nothing to put back
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Kx20Stopped,
    ::testing::Values(
        StopCase{"TermDuringTheSwitch", SIGTERM, "fault writeconfig delay 1500", "command writeconfig", false},
        StopCase{"IntDuringTheTagCheck", SIGINT, "fault fastread delay 1500", "command fastread", false},
        StopCase{"HupDuringTheWrite", SIGHUP, "fault writeepc delay 1500", "command writeepc", true},
        StopCase{"TermDuringAWriteSlowToConfirm", SIGTERM, "fault writeepc delay 3000", "command writeepc", true},
        StopCase{"TermDuringAWriteNearItsDeadline", SIGTERM, "fault writeepc delay 6500", "command writeepc", true},
        // 0.3 s before its deadline, room enough for a loaded machine's delays: a switch answered
        // past it ends the run in ErrorCode::SetConfigFailed.
        StopCase{"TermDuringASwitchNearItsDeadline", SIGTERM, "fault writeconfig delay 1700", "command writeconfig",
                 false},
        StopCase{"TermDuringATagReadNearItsDeadline", SIGTERM, "fault fastread delay 1900", "command fastread", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kx20StoppedLate, ASecondSignalDoesNotCutTheRestore) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeconfig delay 1000 2"), "ok");
  RunningProgram tool = testsupport::startTool(write(kEpc, kNewEpc) + "\n", toolOptions(sim));
  ASSERT_TRUE(sim.awaitLog("command writeepc"));
  ::kill(tool.pid(), SIGTERM);
  ASSERT_TRUE(sim.awaitLog("command writeconfig", 2));  // the restore, which the reader is slow to answer
  ::kill(tool.pid(), SIGTERM);
  const RunResult run = tool.finish();
  EXPECT_EQ(run.out, failure(ErrorCode::Interrupted, true));
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
  EXPECT_EQ(sim.state().mode, 2);
}

TEST(Kx20StoppedLate, ASignalTheHostIgnoredStaysIgnored) {
  Simulator sim({"--mode", "1", "--verbose"});
  ASSERT_EQ(sim.command("fault fastread delay 500"), "ok");
  // Dispositions set to ignore are inherited by the tool; this test has its own process.
  ::signal(SIGHUP, SIG_IGN);
  RunningProgram tool = testsupport::startTool(write(kEpc, kNewEpc) + "\n", toolOptions(sim));
  ::signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(sim.awaitLog("command fastread"));
  ::kill(tool.pid(), SIGHUP);
  const RunResult run = tool.finish();
  EXPECT_EQ(run.out, success(kDevice, kNewEpc));
  EXPECT_EQ(run.exitStatus, 0);
}

// ---- late replies ----

struct LateCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::vector<std::string> faults;
  bool swapTag;                   // another tag replaces the expected one once the first tag read is out
  std::set<std::string> allowed;  // the lines that tell the truth here
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class Kx20LateReplies : public ::testing::TestWithParam<LateCase> {};

TEST_P(Kx20LateReplies, CannotPassASafetyCheck) {
  const LateCase& c = GetParam();
  std::vector<std::string> options = c.simOptions;
  options.emplace_back("--verbose");
  Simulator sim(options);
  for (const std::string& fault : c.faults) {
    ASSERT_EQ(sim.command(fault), "ok") << fault;
  }
  const SimState before = sim.state();
  RunningProgram tool = testsupport::startTool(write(kEpc, kNewEpc) + "\n", toolOptions(sim));
  SimState swapped = before;
  if (c.swapTag) {
    ASSERT_TRUE(sim.awaitLog("command fastread"));
    ASSERT_EQ(sim.command("tag " + kOtherTag), "ok");
    swapped.tag = kOtherTag;
  }
  const RunResult run = tool.finish();
  const SimState after = sim.state();
  EXPECT_TRUE(c.allowed.count(run.out) == 1) << run.out << sim.log();
  expectPromiseKept(run, swapped, after, kNewEpc);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Kx20LateReplies,
    ::testing::Values(
        // The switch's late acknowledgement arrives while the restore is awaited,
        // and the restore itself is lost: the mode is read back.
        LateCase{"LateSwitchAcknowledgement",
                 {"--mode", "1"},
                 {"fault writeconfig delay 2500", "fault writeconfig noreply"},
                 false,
                 {failure(ErrorCode::RestoreFailed, false)}},
        LateCase{"ChainOfLateAcknowledgements",
                 {"--mode", "2"},
                 {"fault writeconfig delay 2500 2", "fault writeconfig noreply"},
                 false,
                 {failure(ErrorCode::SetConfigFailed, false), failure(ErrorCode::RestoreFailed, false)}},
        // The first tag read's late answer comes in for the second read, from
        // before the tag was swapped.
        LateCase{"LateTagReadThenSwap",
                 {},
                 {"fault fastread delay 2500", "fault fastread noreply"},
                 true,
                 {failure(ErrorCode::TagChanged, false), failure(ErrorCode::ReadTimeout, false)}},
        // The first late answer comes in the middle of the second read's wait; the
        // Identify after it is answered behind the second (a reader answers in
        // order), 0.6 s before its deadline. With 2.5 s twice it came right at it.
        LateCase{"ChainOfLateTagReadsThenSwap",
                 {"--mode", "2"},
                 {"fault fastread delay 3100", "fault fastread delay 2500", "fault fastread noreply"},
                 true,
                 {failure(ErrorCode::TagChanged, false), failure(ErrorCode::ReadTimeout, false)}},
        LateCase{"LateTagReadWithoutSwapStillWrites",
                 {"--mode", "1"},
                 {"fault fastread delay 2500", "fault fastread noreply"},
                 false,
                 {success(kDevice, kNewEpc)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kx20LateRepliesAcrossRuns, ARunAfterATimedOutRunIsNotFooledByItsLateAnswer) {
  Simulator sim({"--verbose"});
  ASSERT_EQ(sim.command("fault fastread noreply 2"), "ok");
  ASSERT_EQ(sim.command("fault fastread delay 2500"), "ok");
  EXPECT_EQ(runTool(sim, inventory()).out, failure(ErrorCode::ReadTimeout, false));
  ASSERT_EQ(sim.command("tag " + kOtherTag), "ok");
  // The third read's late answer (the old tag) is still due when this run begins.
  EXPECT_EQ(runTool(sim, inventory()).out, success(kDevice, kOtherTag));
}

// A host may hold the tool still (a debugger, a job stopped in a shell) while
// the reader answers: the answer that came meanwhile is the run's, although
// its deadline passed before the run went on.
TEST(Kx20LateRepliesAcrossRuns, AnAnswerThatCameWhileTheRunStoodStillIsTaken) {
  Simulator sim({"--verbose"});
  ASSERT_EQ(sim.command("fault readconfig delay 200"), "ok");
  RunningProgram tool = testsupport::startTool(getPower() + "\n", toolOptions(sim));
  ASSERT_TRUE(sim.awaitLog("command readconfig"));
  ASSERT_EQ(::kill(tool.pid(), SIGSTOP), 0);
  // The answer comes, and the deadline passes, while the run stands still.
  std::this_thread::sleep_for(std::chrono::duration<double>(kReplyTimeoutSeconds) + 500ms);
  ASSERT_EQ(::kill(tool.pid(), SIGCONT), 0);
  const RunResult run = tool.finish();
  EXPECT_EQ(run.out, success(kDevice, "", ",\"power\":20")) << sim.log();
  EXPECT_EQ(run.err, kSizes64);
}

// ---- killed: the write journal ----

// The note of the simulated reader in the folder: it names the reader by its
// identity, its place (the socket) and its serial number, when it has one.
std::string noteIn(const std::string& folder, const Simulator& sim, const std::string& name = "kx20",
                   const std::optional<std::string>& serial = std::nullopt) {
  return folder + "/" + *journal::FileJournal::recordName(kDevice, {sim.dir() + "/" + name + ".sock", serial});
}

struct NextRun {
  const char* name;
  std::string request;
  std::string line;
  std::string tagAfter = kNewEpc;  // the killed write had reached the tag
};

void PrintTo(const NextRun& c, std::ostream* os) { *os << c.name; }

class Kx20Killed : public ::testing::TestWithParam<NextRun> {};

TEST_P(Kx20Killed, TheNextRunPutsTheModeBackWhateverItsAction) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
  EXPECT_EQ(killWriteOnceItIsOut(sim), 128 + SIGKILL);
  EXPECT_EQ(sim.state().mode, 0);
  EXPECT_TRUE(exists(noteIn(sim.stateDir(), sim)));

  const NextRun& next = GetParam();
  const RunResult run = runTool(sim, next.request);
  EXPECT_EQ(run.out, next.line);
  EXPECT_EQ(run.err, kSizes64 + "restored mode 2 left by an interrupted write\n");
  EXPECT_EQ(sim.state(), (SimState{2, 20, next.tagAfter}));
  EXPECT_FALSE(exists(noteIn(sim.stateDir(), sim)));
}

INSTANTIATE_TEST_SUITE_P(Actions, Kx20Killed,
                         ::testing::Values(NextRun{"Identify", identify(), success(kDevice, "")},
                                           NextRun{"Inventory", inventory(), success(kDevice, kNewEpc)},
                                           NextRun{"GetPower", getPower(), success(kDevice, "", ",\"power\":20")},
                                           NextRun{"Write", write(kNewEpc, kEpc), success(kDevice, kEpc), kEpc}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Kx20Journal, TheFirstRunAfterAWriteKilledDuringASlowWriteWaitsForItsAnswerAndRestores) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeepc delay 5000"), "ok");
  killWriteOnceItIsOut(sim);
  // The reader answers in order: this run's Identify comes after the killed
  // run's write, seconds later.
  expectRun(sim, identify(), success(kDevice, ""), kSizes64 + "restored mode 2 left by an interrupted write\n");
  EXPECT_EQ(sim.state(), (SimState{2, 20, kNewEpc}));
}

TEST(Kx20Journal, AStopSignalDuringTheRecoveryWaitsForTheModeToBeBack) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
  killWriteOnceItIsOut(sim);
  ASSERT_TRUE(sim.awaitLog("tag written"));  // the killed run's write is over
  ASSERT_EQ(sim.command("fault identify delay 500"), "ok");
  for (const std::string& request : {identify(), getPower()}) {
    const int identifies = sim.logCount("command identify");
    RunningProgram tool = testsupport::startTool(request + "\n", toolOptions(sim));
    ASSERT_TRUE(sim.awaitLog("command identify", identifies + 1));
    ::kill(tool.pid(), SIGTERM);
    const RunResult run = tool.finish();
    EXPECT_EQ(run.out, failure(ErrorCode::Interrupted, false)) << request;
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
    EXPECT_EQ(sim.state().mode, 2);
    ASSERT_EQ(sim.command("mode 0"), "ok");  // as the next killed write would leave it
    { std::ofstream(noteIn(sim.stateDir(), sim)) << "kx20 write journal 1\ndevice=" << kDevice << "\nmode=2\n"; }
    ASSERT_EQ(sim.command("fault identify delay 500"), "ok");
  }
}

// Without KX20_STATE_DIR, runs against one simulator keep their journal in its
// folder, as they lock it: every account that can reach the reader finds the note.
class Kx20Accounts : public ::testing::Test {
 protected:
  static constexpr gid_t kReaders = 4242;  // the group of the reader's users

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "switching accounts needs root";
    }
    // The build may lie where other accounts cannot reach it (under /root): they run a copy.
    ASSERT_EQ(::chmod(reachable_.path().c_str(), 0755), 0);
    std::filesystem::copy_file(testsupport::toolCommand().front(), tool());
  }

  std::string tool() const { return reachable_ / "kx20"; }

  // The simulator's folder belongs to the group, as /var/lib/kx20 does to
  // plugdev; the reader is the group's, and with openToAll every account's,
  // as the user at the seat gets it.
  static void shareWithTheGroup(const Simulator& sim, bool openToAll = false) {
    const std::string socket = sim.dir() + "/kx20.sock";
    ASSERT_EQ(::chmod(std::filesystem::path(sim.dir()).parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(sim.dir().c_str(), 0, kReaders), 0);
    ASSERT_EQ(::chmod(sim.dir().c_str(), 02775), 0);
    ASSERT_EQ(::chown(socket.c_str(), 0, kReaders), 0);
    ASSERT_EQ(::chmod(socket.c_str(), openToAll ? 0666 : 0660), 0);
  }

  // A member of the readers' group, or with outsider an account of its own group only.
  std::vector<std::string> asAccount(uid_t uid, bool outsider = false) const {
    return {"/usr/bin/setpriv",
            "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(outsider ? uid : kReaders),
            "--clear-groups",
            "--",
            tool()};
  }

  // A member's write killed once its write command is out: the reader is left in mode 0.
  void killAMembersWrite(Simulator& sim) const {
    ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
    killWriteOnceItIsOut(sim, sharedJournal(sim), asAccount(4243));
    ASSERT_EQ(sim.state().mode, 0);
  }

  testsupport::TempDir reachable_;

  static testsupport::RunOptions sharedJournal(const Simulator& sim) {
    return testsupport::RunOptions()
        .setEnv("KX20_SIM_DIR=" + sim.dir())
        .unsetEnv("KX20_STATE_DIR")
        .setEnv("HOME=/nonexistent");
  }
};

TEST_F(Kx20Accounts, AWriteKilledUnderOneAccountIsPutBackByTheNextRunUnderAnother) {
  Simulator sim({"--mode", "2", "--verbose"});
  shareWithTheGroup(sim);
  killAMembersWrite(sim);
  EXPECT_TRUE(exists(noteIn(sim.dir(), sim)));

  const RunResult run = testsupport::runProgram(asAccount(4244), identify() + "\n", sharedJournal(sim));
  EXPECT_EQ(run.out, success(kDevice, ""));
  EXPECT_EQ(run.err, kSizes64 + "restored mode 2 left by an interrupted write\n");
  EXPECT_EQ(sim.state().mode, 2);
  EXPECT_FALSE(exists(noteIn(sim.dir(), sim)));
}

// Two readers that report one identity, in one folder, so with one journal as
// runs keep it by default: a killed write's note is its own reader's alone.
TEST(Kx20Journal, ANoteIsItsReadersAloneBesideAReaderOfTheSameIdentity) {
  Simulator a({"--mode", "2", "--serial", "DESK-A", "--verbose"});
  Simulator b(a, {"--name", "b", "--mode", "1", "--serial", "DESK-B", "--identity", kDevice, "--verbose"});
  const auto on = [&a](const std::string& serial) {
    return testsupport::RunOptions()
        .setEnv("KX20_SIM_DIR=" + a.dir())
        .unsetEnv("KX20_STATE_DIR")
        .setEnv("KX20_READER=" + serial)
        .timeout(30s);
  };
  ASSERT_EQ(a.command("fault writeepc delay 1500"), "ok");
  killWriteOnceItIsOut(a, on("DESK-A"));
  EXPECT_EQ(a.state().mode, 0);
  const std::string noteOfA = noteIn(a.dir(), a, "kx20", "DESK-A");
  EXPECT_TRUE(exists(noteOfA));

  // B's runs neither put A's mode onto B nor take A's note for B's own.
  const RunResult identifyB = testsupport::runTool(identify() + "\n", on("DESK-B"));
  EXPECT_EQ(identifyB.out, success(kDevice, ""));
  EXPECT_EQ(identifyB.err, kSizes64);
  const RunResult writeB = testsupport::runTool(write(kEpc, kNewEpc) + "\n", on("DESK-B"));
  EXPECT_EQ(writeB.out, success(kDevice, kNewEpc));
  EXPECT_EQ(b.state().mode, 1);
  EXPECT_EQ(b.logCount("command writeconfig"), 2);  // its own switch and restore, and no other mode put on it
  EXPECT_TRUE(exists(noteOfA));

  const RunResult identifyA = testsupport::runTool(identify() + "\n", on("DESK-A"));
  EXPECT_EQ(identifyA.err, kSizes64 + "restored mode 2 left by an interrupted write\n");
  EXPECT_EQ(a.state().mode, 2);
  EXPECT_FALSE(exists(noteOfA));
}

// A run that cannot take the reader's turn may meet a write that is still
// running: its note is that write's, and its mode is left alone.
TEST(Kx20Journal, ARunThatCannotLockLeavesALiveWritesNoteAndModeAlone) {
  Simulator sim({"--mode", "2", "--verbose"});
  const std::string lock = sim.dir() + "/kx20.sock.lock";
  ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);  // no run can lock the reader
  ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
  RunningProgram writing = testsupport::startTool(write(kEpc, kNewEpc) + "\n", toolOptions(sim));
  ASSERT_TRUE(sim.awaitLog("command writeepc"));
  ASSERT_TRUE(exists(noteIn(sim.stateDir(), sim)));

  const std::string notSerialized = "kx20 runs are not serialized: cannot lock " + lock + ": not a plain file\n";
  const RunResult bystander = runTool(sim, identify());
  EXPECT_EQ(bystander.out, success(kDevice, ""));
  EXPECT_EQ(bystander.err, notSerialized + kSizes64 +
                               "kx20 write journal: a mode noted for this reader is not put back by this run: runs "
                               "are not serialized, so the note may be a write's that is still running; the next run "
                               "that takes the reader's turn puts it back\n");
  const RunResult written = writing.finish();
  EXPECT_EQ(written.out, success(kDevice, kNewEpc));
  EXPECT_EQ(written.err, notSerialized + kSizes64);
  EXPECT_EQ(sim.state(), (SimState{2, 20, kNewEpc}));
  EXPECT_EQ(sim.logCount("command writeconfig"), 2);  // the write's own switch and restore
  EXPECT_FALSE(exists(noteIn(sim.stateDir(), sim)));
}

// The user at the seat may use the reader without being in the group: it reads
// a member's note and puts the mode back, but may not remove the note, which it
// says; a member's next run removes it.
TEST_F(Kx20Accounts, AnAccountOutsideTheGroupPutsBackAMembersKilledWriteAndAMemberRemovesTheNote) {
  Simulator sim({"--mode", "2", "--verbose"});
  shareWithTheGroup(sim, true);
  killAMembersWrite(sim);

  const RunResult outside = testsupport::runProgram(asAccount(4245, true), identify() + "\n", sharedJournal(sim));
  EXPECT_EQ(outside.out, success(kDevice, ""));
  EXPECT_EQ(outside.err, kSizes64 + "kx20 write journal: cannot remove 1 note of this reader from " + sim.dir() +
                             " (Permission denied): it is harmless, since a noted mode is put back only on a reader "
                             "found in the write mode; a run of an account that may write there removes it\nrestored "
                             "mode 2 left by an interrupted write\n");
  EXPECT_EQ(sim.state().mode, 2);
  EXPECT_TRUE(exists(noteIn(sim.dir(), sim)));

  // The note left is harmless: the reader is out of the write mode, and stays as it is.
  ASSERT_EQ(sim.command("mode 1"), "ok");  // set by other software meanwhile
  const RunResult member = testsupport::runProgram(asAccount(4244), identify() + "\n", sharedJournal(sim));
  EXPECT_EQ(member.err, kSizes64 +
                            "kx20: the reader is in mode 1, not the write mode 0, so mode 2 left by an interrupted "
                            "write was put back or set since: the note is settled and the mode left as it is\n");
  EXPECT_FALSE(exists(noteIn(sim.dir(), sim)));
  EXPECT_EQ(sim.state().mode, 1);
}

TEST(Kx20Journal, AnUndisturbedWriteLeavesNoRecord) {
  Simulator sim({"--mode", "1"});
  expectRun(sim, write(kEpc, kNewEpc), success(kDevice, kNewEpc));
  EXPECT_FALSE(exists(noteIn(sim.stateDir(), sim)));
  EXPECT_EQ(sim.state().mode, 1);
}

TEST(Kx20Journal, AFailedRecoveryFailsTheRunAndKeepsTheRecordForTheNext) {
  Simulator sim({"--mode", "1", "--verbose"});
  ASSERT_EQ(sim.command("fault writeepc delay 1500"), "ok");
  killWriteOnceItIsOut(sim);
  ASSERT_EQ(sim.command("fault writeconfig status 0"), "ok");
  expectRun(sim, identify(), failure(ErrorCode::RestoreFailed, false));
  EXPECT_TRUE(exists(noteIn(sim.stateDir(), sim)));
  expectRun(sim, identify(), success(kDevice, ""), kSizes64 + "restored mode 1 left by an interrupted write\n");
  EXPECT_EQ(sim.state().mode, 1);
}

// No write was interrupted: the write ended in ErrorCode::RestoreFailed and its note
// stays, marked so, and the run that puts the mode back says what left it.
TEST(Kx20Journal, ANoteLeftByAFailedRestoreIsPutBackAndSaidToBeOne) {
  Simulator sim({"--mode", "2", "--verbose"});
  ASSERT_EQ(sim.command("fault writeconfig delay 0"), "ok");  // the switch to mode 0, as usual
  ASSERT_EQ(sim.command("fault writeconfig noreply"), "ok");  // the restore, lost
  expectRun(sim, write(kEpc, kNewEpc), failure(ErrorCode::RestoreFailed, true));
  EXPECT_EQ(sim.state(), (SimState{0, 20, kNewEpc}));
  const std::string note = noteIn(sim.stateDir(), sim);
  const std::string text = testsupport::fileText(note);
  EXPECT_EQ(text.rfind("kx20 write journal 4\ndevice=" + kDevice + "\nplace=" + sim.dir() +
                           "/kx20.sock\nmode=2\ncause=unconfirmed_restore\nwriter=",
                       0),
            0u)
      << text;

  expectRun(sim, identify(), success(kDevice, ""),
            kSizes64 + "restored mode 2 left by a restore that could not be confirmed\n");
  EXPECT_EQ(sim.state().mode, 2);
  EXPECT_FALSE(exists(note));
}

TEST(Kx20Journal, AStateDirectoryThatCannotBeMadeDoesNotStopAWrite) {
  Simulator sim({"--mode", "2"});
  const std::string file = sim.stateDir();
  { std::ofstream(file) << "in the way"; }
  const RunResult run = runTool(sim, write(kEpc, kNewEpc));
  EXPECT_EQ(run.out, success(kDevice, kNewEpc));
  EXPECT_EQ(run.err, kSizes64 + "kx20 write journal: cannot keep a record in " + file +
                         " (Not a directory): an interrupted write could not be recovered\n");
  EXPECT_EQ(sim.state().mode, 2);
}

}  // namespace
}  // namespace kx20::e2e
