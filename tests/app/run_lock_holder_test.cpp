// Who holds the reader's turn, as Linux tells it (/proc/locks): a run of the
// tool is waited for quietly and named by its pid, any other program is named
// at once. Each holder is flock(1), started under a name of the test's choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/run_lock.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace kx20::app {
namespace {

using namespace std::chrono_literals;
using Scratch = testsupport::TempDir;

constexpr const char* kFlock = "/usr/bin/flock";

std::string ownCommandName() { return testsupport::fileText("/proc/self/comm").substr(0, 15); }

// flock(1) holding the lock at the path until the test ends, run through a link
// of the given name, which becomes its command name; `-o` keeps the lock in its
// own process, not in the shell that reports it is held.
class Holder {
 public:
  Holder(const Scratch& scratch, const std::string& name, const std::string& path) {
    const std::string program = scratch / name;
    EXPECT_EQ(::symlink(kFlock, program.c_str()), 0);
    child_ = std::make_unique<testsupport::Child>(
        std::vector<std::string>{program, "-o", path, "sh", "-c", "echo locked; exec cat"}, scratch / "holder.err");
    EXPECT_EQ(child_->readLine(), "locked");
  }
  long pid() const { return child_->pid(); }

 private:
  std::unique_ptr<testsupport::Child> child_;
};

// The lines of a run that gave up waiting for the holder.
std::string linesOfAWaitFor(const host::LockPlace& place) {
  ::testing::internal::CaptureStderr();
  const auto outcome = testsupport::outcomeOf([&] { const RunLock lock(place, 1s); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, ErrorCode::HidOpenFailed);
  return said;
}

class RunLockHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::exists(kFlock)) {
      GTEST_SKIP() << kFlock << " is not installed (package util-linux)";
    }
  }
  Scratch scratch_;
};

TEST_F(RunLockHolder, AnotherRunIsWaitedForQuietlyThenNamedByItsPid) {
  const std::string path = scratch_ / "kx20.lock";
  const Holder run(scratch_, ownCommandName(), path);
  EXPECT_EQ(linesOfAWaitFor({path, host::LockPlace::Kind::LockFile, std::nullopt}),
            "another kx20 run (pid " + std::to_string(run.pid()) + ") has held the reader for 1 s\n");
}

// On a node of its own: /dev's nodes are shared with every other test on the machine.
TEST_F(RunLockHolder, AnotherProgramOnTheNodeIsNamedAtOnceAndAgainAtTheEnd) {
  const std::string node = scratch_ / "hidraw0";
  if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (root may)";
  }
  const Holder other(scratch_, "flock", node);
  const std::string named = "pid " + std::to_string(other.pid()) + " (flock), not a kx20 run, ";
  EXPECT_EQ(linesOfAWaitFor({node, host::LockPlace::Kind::DeviceNode, std::nullopt}),
            named + "holds " + node + " locked; waiting up to 1 s for it to let go\n" + named + "has held " + node +
                " locked for 1 s: end it, or keep it away from the reader (see \"Access to the reader\" in the "
                "README)\n");
}

}  // namespace
}  // namespace kx20::app
