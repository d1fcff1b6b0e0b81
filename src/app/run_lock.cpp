#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/printable.h"
#include "host/lock_holder.h"
#include "host/processes.h"
#include "transport/interruption.h"

namespace kx20::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryInterval{20};
// Never through a link, never blocking (a FIFO planted at the place would
// block an open for reading), never handed to a child. A lock file is only
// read; the reader's node is opened as the reader is, for reading and
// writing, so that exactly the accounts that may use the reader lock it.
constexpr int kLockFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kDeviceNodeFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kLockFileMode = 0644;

void notSerialized(const host::LockPlace& place, const std::string& path, const char* why) {
  kx20::diagnose("%s are not serialized: cannot lock %s: %s%s", place.serializes.c_str(), printable(path).c_str(), why,
                 place.whenNotSerialized.c_str());
}

// The lock file opened, or none with errno set. A missing one is created
// (exclusively, so an existing file is never taken over by the creation).
UniqueFd openLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(path.c_str(), kLockFileFlags));
    if (fd.valid() || errno != ENOENT) {
      return fd;
    }
    UniqueFd created(::open(path.c_str(), kLockFileFlags | O_CREAT | O_EXCL, kLockFileMode));
    if (created.valid()) {
      ::fchmod(created.get(), kLockFileMode);  // whatever the umask took away
      return created;
    }
    if (errno != EEXIST) {
      return created;
    }
  }
  return UniqueFd();
}

// A device node is never made: it is the reader's.
UniqueFd openPlace(const host::LockPlace& place) {
  switch (place.kind) {
    case host::LockPlace::Kind::LockFile:
      return openLockFile(place.path);
    case host::LockPlace::Kind::DeviceNode:
      return UniqueFd(::open(place.path.c_str(), kDeviceNodeFlags));
  }
  return UniqueFd();
}

// Why the open place cannot be locked; none when it can.
const char* notLockable(int fd, host::LockPlace::Kind kind) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::strerror(errno);
  }
  switch (kind) {
    case host::LockPlace::Kind::LockFile:
      return S_ISREG(info.st_mode) ? nullptr : "not a plain file";
    case host::LockPlace::Kind::DeviceNode:
      return S_ISCHR(info.st_mode) ? nullptr : "not a device node";
  }
  return nullptr;
}

// Whether the open file is still the one at the place: a lock file removed (or
// replaced) while another run held it would let this run in beside that one.
bool stillAtThePlace(int fd, const std::string& path) {
  struct stat open {};
  struct stat there {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &there) == 0 && open.st_dev == there.st_dev &&
         open.st_ino == there.st_ino;
}

// " (NAME)" when the holder's command name could be read.
std::string nameOf(const host::LockHolder& holder) { return holder.name ? " (" + *holder.name + ")" : ""; }

// To the nearest second: a patience that the moments before its wait took
// from is still said in the seconds it was given.
long long wholeSeconds(std::chrono::milliseconds span) {
  return static_cast<long long>(std::chrono::round<std::chrono::seconds>(span).count());
}

// A wait for the lock, and what it says of the holder: another run is waited
// for quietly (a double click is no news), while anything else that holds the
// place is named at once, since such a hold usually lasts.
class Wait {
 public:
  // `what` names the turn waited for (shown as it is given); `path` is the file locked.
  Wait(std::string what, const std::string& path, std::chrono::milliseconds patience)
      : what_(std::move(what)), path_(printable(path)), patience_(patience), giveUp_(Clock::now() + patience) {}

  bool over() const { return Clock::now() >= giveUp_; }

  // Another holds the lock on the open file: the first time, a holder that is
  // no run of the tool, or may not be one, is named at once.
  void heldBy(int fd) {
    if (told_) {
      return;
    }
    told_ = true;
    const auto holder = host::lockHolder(fd);
    const auto* held = std::get_if<host::LockHolder>(&holder);
    if (held == nullptr || held->kinship == host::Kinship::ThisTool) {
      return;
    }
    const char* what = held->kinship == host::Kinship::AnotherProgram
                           ? "not a kx20 run"
                           : "a process of another account, which this one cannot tell from a kx20 run";
    kx20::diagnose("pid %ld%s, %s, holds %s locked; waiting up to %lld s for it to let go", held->pid,
                   nameOf(*held).c_str(), what, path_.c_str(), wholeSeconds(patience_));
  }

  // Names whoever holds the lock on the open file now.
  [[noreturn]] void giveUp(int fd) const {
    const long long waited = wholeSeconds(patience_);
    const auto holder = host::lockHolder(fd);
    if (const auto* untold = std::get_if<std::string>(&holder)) {
      kx20::diagnose("%s (%s) has been held for %lld s, by a holder that cannot be told: %s", what_.c_str(),
                     path_.c_str(), waited, untold->c_str());
      fail(ErrorCode::HidOpenFailed);
    }
    const auto& held = std::get<host::LockHolder>(holder);
    switch (held.kinship) {
      case host::Kinship::ThisTool:
        kx20::diagnose("another kx20 run (pid %ld) has held %s for %lld s", held.pid, what_.c_str(), waited);
        break;
      case host::Kinship::AnotherProgram:
        kx20::diagnose(
            "pid %ld%s, not a kx20 run, has held %s locked for %lld s: end it, or keep it away from the reader "
            "(see \"Access to the reader\" in the README)",
            held.pid, nameOf(held).c_str(), path_.c_str(), waited);
        break;
      case host::Kinship::CannotTell:
        kx20::diagnose(
            "pid %ld%s, a process of another account, which this one cannot tell from a kx20 run, has held %s "
            "locked for %lld s: if it is no kx20 run, end it, or keep it away from the reader (see \"Access to the "
            "reader\" in the README)",
            held.pid, nameOf(held).c_str(), path_.c_str(), waited);
        break;
    }
    fail(ErrorCode::HidOpenFailed);
  }

 private:
  std::string what_;
  std::string path_;
  std::chrono::milliseconds patience_;
  Clock::time_point giveUp_;
  bool told_ = false;
};

// Takes the lock on the open file, waiting for another holder to let go;
// false, with errno set, when it cannot be locked at all.
bool lockWhenFree(int fd, Wait& wait) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return false;
    }
    wait.heldBy(fd);
    if (wait.over()) {
      wait.giveUp(fd);
    }
    stopIfRequested();
    std::this_thread::sleep_for(kRetryInterval);
  }
  return true;
}

}  // namespace

std::chrono::milliseconds SharedPatience::left() const {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()));
}

bool awaitEndOf(const std::string& stamp, const std::string& what, std::chrono::milliseconds patience) {
  const auto giveUp = Clock::now() + patience;
  for (;;) {
    switch (host::stateOf(stamp)) {
      case host::StampState::Ended:
        return true;
      case host::StampState::CannotTell:
        return false;
      case host::StampState::Running:
        break;
    }
    if (Clock::now() >= giveUp) {
      kx20::diagnose("another kx20 run (pid %s), which left %s, has not ended in %lld s",
                     printable(stamp.substr(0, stamp.find('@'))).c_str(), printable(what).c_str(),
                     wholeSeconds(patience));
      fail(ErrorCode::HidOpenFailed);
    }
    stopIfRequested();
    std::this_thread::sleep_for(kRetryInterval);
  }
}

RunLock::RunLock(const host::LockPlace& place, std::chrono::milliseconds patience) {
  if (place.unprotected) {
    kx20::diagnose("%s", place.unprotected->c_str());
  }
  if (place.path.empty()) {
    notSerialized(place, "the reader", "it has no device node");
    return;
  }
  Wait wait("the reader", place.path, patience);
  for (;;) {
    UniqueFd fd = openPlace(place);
    if (!fd.valid()) {
      // A reader's node that cannot be opened cannot be used either: the run's
      // own open of the reader says why.
      if (place.kind == host::LockPlace::Kind::LockFile) {
        notSerialized(place, place.path, std::strerror(errno));
      }
      return;
    }
    if (const char* why = notLockable(fd.get(), place.kind)) {
      notSerialized(place, place.path, why);
      return;
    }
    if (!lockWhenFree(fd.get(), wait)) {
      notSerialized(place, place.path, std::strerror(errno));
      return;
    }
    if (stillAtThePlace(fd.get(), place.path)) {
      fd_ = std::move(fd);
      return;
    }
    if (wait.over()) {
      wait.giveUp(fd.get());
    }
  }
}

}  // namespace kx20::app
