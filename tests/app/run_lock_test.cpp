#include "app/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/outcome.h"
#include "support/temp_dir.h"
#include "transport/interruption.h"

namespace kx20::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Scratch = testsupport::TempDir;
using testsupport::exists;

host::LockPlace lockFile(const std::string& path) { return {path, host::LockPlace::Kind::LockFile, std::nullopt}; }
host::LockPlace deviceNode(const std::string& path) { return {path, host::LockPlace::Kind::DeviceNode, std::nullopt}; }

// Another run holding the lock.
UniqueFd holdLock(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
  return fd;
}

TEST(RunLock, CreatesAMissingLockFileReadableByAllWhateverTheUmask) {
  const Scratch scratch;
  const mode_t previous = ::umask(077);
  ::testing::internal::CaptureStderr();
  const RunLock lock(lockFile(scratch / "kx20.lock"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::umask(previous);
  EXPECT_TRUE(lock.held());
  struct stat info {};
  ASSERT_EQ(::stat((scratch / "kx20.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(RunLock, WaitsForAnotherRunToLetGo) {
  const Scratch scratch;
  UniqueFd other = holdLock(scratch / "kx20.lock");
  // Before the holder's 200 ms begin: the thread may begin them before the line after it runs.
  const auto start = Clock::now();
  std::thread release([&other] {
    std::this_thread::sleep_for(200ms);
    other.reset();
  });
  ::testing::internal::CaptureStderr();
  const RunLock lock(lockFile(scratch / "kx20.lock"), 5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the wait is quiet
  release.join();
  EXPECT_TRUE(lock.held());
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(RunLock, GivesUpWithHidOpenFailedOnceItsPatienceRunsOut) {
  const Scratch scratch;
  const UniqueFd other = holdLock(scratch / "kx20.lock");
  const auto start = Clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testsupport::outcomeOf([&] { const RunLock lock(lockFile(scratch / "kx20.lock"), 300ms); }),
            ErrorCode::HidOpenFailed);
  // Held by this very process, which is no other holder /proc/locks (where there is one) could name.
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      said.rfind("the reader (" + scratch / "kx20.lock" + ") has been held for 0 s, by a holder that cannot be told: ",
                 0),
      0u)
      << said;
  EXPECT_GE(Clock::now() - start, 300ms);
}

// The reader's turn and the earlier release's, both held: the second wait
// gets only what the first left of the one patience.
TEST(RunLock, WaitsForOtherRunsShareOnePatience) {
  const Scratch scratch;
  const UniqueFd turn = holdLock(scratch / "kx20.lock");
  const UniqueFd earlierTurn = holdLock(scratch / "earlier.lock");
  const auto start = Clock::now();
  const SharedPatience patience(1s);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testsupport::outcomeOf([&] { const RunLock lock(lockFile(scratch / "kx20.lock"), patience.left()); }),
            ErrorCode::HidOpenFailed);
  EXPECT_EQ(testsupport::outcomeOf([&] { const RunLock lock(lockFile(scratch / "earlier.lock"), patience.left()); }),
            ErrorCode::HidOpenFailed);
  ::testing::internal::GetCapturedStderr();
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_LT(Clock::now() - start, 1800ms);
}

TEST(RunLock, AWaiterWhoseFileWasReplacedWaitsForTheNewHolder) {
  const Scratch scratch;
  const std::string path = scratch / "kx20.lock";
  UniqueFd first = holdLock(path);
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    const RunLock lock(lockFile(path), 5s);
    taken = lock.held();
  });
  std::this_thread::sleep_for(100ms);  // the waiter has the first file open
  // Someone removes the file while it is held, and the next run makes a new one.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  UniqueFd second = holdLock(path);
  first.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(taken) << "the waiter got in beside the holder of the new file";
  second.reset();
  waiter.join();
  EXPECT_TRUE(taken);
}

TEST(RunLock, AStopSignalEndsTheWait) {
  const Scratch scratch;
  const UniqueFd other = holdLock(scratch / "kx20.lock");
  kx20::stopSignal = SIGTERM;
  EXPECT_THROW(RunLock(lockFile(scratch / "kx20.lock"), 5s), Interrupted);
  kx20::stopSignal = 0;
}

TEST(RunLock, SaysWhenThePlaceIsNotTheProtectedFolder) {
  const Scratch scratch;
  ::testing::internal::CaptureStderr();
  const RunLock lock({scratch / "kx20.lock", host::LockPlace::Kind::LockFile, "kx20: the shared folder is missing"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kx20: the shared folder is missing\n");
  EXPECT_TRUE(lock.held());
}

// A reader's node is its own lock: taken as it is, never made, and one that
// cannot be opened is left to the reader's own open to report.
TEST(RunLock, LocksADeviceNodeButNeverMakesOne) {
  const Scratch scratch;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(RunLock(deviceNode("/dev/null")).held());
  EXPECT_FALSE(RunLock(deviceNode(scratch / "hidraw9")).held());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(scratch / "hidraw9"));

  std::ofstream(scratch / "hidraw8") << "not a device";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunLock(deviceNode(scratch / "hidraw8")).held());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 runs are not serialized: cannot lock " + (scratch / "hidraw8") + ": not a device node\n");

  // A reader the platform names no node for: nothing stands in for the node, and that is said.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunLock(deviceNode("")).held());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kx20 runs are not serialized: cannot lock the reader: it has no device node\n");
}

// Places that cannot be locked: the run goes on, unserialized, and says so.
struct Unlockable {
  const char* name;
  // Makes the place in the scratch directory and returns the lock's path.
  std::string (*plant)(const Scratch& scratch);
};

void PrintTo(const Unlockable& c, std::ostream* os) { *os << c.name; }

class RunLockRefuses : public ::testing::TestWithParam<Unlockable> {};

TEST_P(RunLockRefuses, ThePlaceAndGoesOnSayingRunsAreNotSerialized) {
  const Scratch scratch;
  const std::string path = GetParam().plant(scratch);
  const auto start = Clock::now();
  ::testing::internal::CaptureStderr();
  const RunLock lock(lockFile(path));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(said.rfind("kx20 runs are not serialized: cannot lock " + path + ": ", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_LT(Clock::now() - start, 1s);          // nothing blocks
  EXPECT_FALSE(exists(scratch / "elsewhere"));  // nothing was created through it
}

INSTANTIATE_TEST_SUITE_P(
    Places, RunLockRefuses,
    ::testing::Values(Unlockable{"SymbolicLink",
                                 [](const Scratch& scratch) {
                                   EXPECT_EQ(
                                       ::symlink((scratch / "elsewhere").c_str(), (scratch / "kx20.lock").c_str()), 0);
                                   return scratch / "kx20.lock";
                                 }},
                      Unlockable{"Directory",
                                 [](const Scratch& scratch) {
                                   EXPECT_EQ(::mkdir((scratch / "kx20.lock").c_str(), 0755), 0);
                                   return scratch / "kx20.lock";
                                 }},
                      Unlockable{"Fifo",
                                 [](const Scratch& scratch) {
                                   EXPECT_EQ(::mkfifo((scratch / "kx20.lock").c_str(), 0644), 0);
                                   return scratch / "kx20.lock";
                                 }},
                      Unlockable{"MissingDirectoryOnTheWay",
                                 [](const Scratch& scratch) { return scratch / "missing/kx20.lock"; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::app
