// Who holds the reader's turn, as Linux tells it (/proc/locks): a run of the
// tool, told by the mark its executable carries, is waited for quietly and
// named by its pid; any other program is named at once, whatever it is
// called. Each holder is started under a name of the test's choice.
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

// A program holding the lock at the path until the test ends, run through a
// link of the given name, which becomes its command name: flock(1) (`-o` keeps
// the lock in its own process, not in the shell that reports it is held), or
// a program that carries the tool's mark.
class Holder {
 public:
  Holder(const Scratch& scratch, const std::string& program, const std::string& name, const std::string& path) {
    const std::string link = scratch / name;
    EXPECT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    std::vector<std::string> argv{link, path};
    if (program == kFlock) {
      argv = {link, "-o", path, "sh", "-c", "echo locked; exec cat"};
    }
    child_ = std::make_unique<testsupport::Child>(argv, scratch / "holder.err");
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

struct HolderCase {
  const char* name;
  const char* program;
  const char* commandName;
  bool onANode;      // the reader's node rather than a lock file
  bool namedAtOnce;  // not a run of the tool: named before the wait, and at its end
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class RunLockHolder : public ::testing::TestWithParam<HolderCase> {
 protected:
  void SetUp() override {
    if (!testsupport::exists(kFlock)) {
      GTEST_SKIP() << kFlock << " is not installed (package util-linux)";
    }
  }
  Scratch scratch_;
};

TEST_P(RunLockHolder, ARunIsWaitedForQuietlyAndAnyOtherProgramIsNamedAtOnce) {
  const HolderCase& c = GetParam();
  std::string path = scratch_ / "kx20.lock";
  auto kind = host::LockPlace::Kind::LockFile;
  // On a node of its own: /dev's nodes are shared with every other test on the machine.
  if (c.onANode) {
    path = scratch_ / "hidraw0";
    kind = host::LockPlace::Kind::DeviceNode;
    if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
      GTEST_SKIP() << "cannot make a device node here (root may)";
    }
  }
  const Holder holder(scratch_, c.program, c.commandName, path);
  const std::string said = linesOfAWaitFor({path, kind, std::nullopt});
  if (!c.namedAtOnce) {
    EXPECT_EQ(said, "another kx20 run (pid " + std::to_string(holder.pid()) + ") has held the reader for 1 s\n");
    return;
  }
  const std::string named = "pid " + std::to_string(holder.pid()) + " (" + c.commandName + "), not a kx20 run, ";
  EXPECT_EQ(said, named + "holds " + path + " locked; waiting up to 1 s for it to let go\n" + named + "has held " +
                      path +
                      " locked for 1 s: end it, or keep it away from the reader (see \"Access to the reader\" in the "
                      "README)\n");
}

INSTANTIATE_TEST_SUITE_P(Holders, RunLockHolder,
                         ::testing::Values(
                             // Another build of the tool (a static one, say) under any name is a run.
                             HolderCase{"ARunUnderAnotherName", KX20_MARKED_HOLDER, "kx20-static", false, false},
                             HolderCase{"ARunOnTheNode", KX20_MARKED_HOLDER, "kx20", true, false},
                             // A program merely named so is not.
                             HolderCase{"AProgramNamedKx20", kFlock, "kx20", false, true},
                             HolderCase{"AProgramOnTheNode", kFlock, "flock", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx20::app
