#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/diagnostics.h"
#include "common/error_code.h"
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
  kx20::diagnose("%s are not serialized: cannot lock %s: %s", place.serializes.c_str(), path.c_str(), why);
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

[[noreturn]] void heldTooLong(const std::string& what, std::chrono::milliseconds patience) {
  kx20::diagnose("another kx20 run has held %s for %lld s", what.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(patience).count()));
  fail(ErrorCode::HidOpenFailed);
}

// Takes the lock on the open file, waiting quietly for another run to let go
// until giveUp; false, with errno set, when it cannot be locked at all.
bool lockWhenFree(int fd, const std::string& what, Clock::time_point giveUp, std::chrono::milliseconds patience) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return false;
    }
    if (Clock::now() >= giveUp) {
      heldTooLong(what, patience);
    }
    stopIfRequested();
    std::this_thread::sleep_for(kRetryInterval);
  }
  return true;
}

}  // namespace

bool awaitLock(int fd, const std::string& what, std::chrono::milliseconds patience) {
  return lockWhenFree(fd, what, Clock::now() + patience, patience);
}

RunLock::RunLock(const host::LockPlace& place, std::chrono::milliseconds patience) {
  if (place.unprotected) {
    kx20::diagnose("%s", place.unprotected->c_str());
  }
  if (place.path.empty()) {
    notSerialized(place, "the reader", "it has no device node");
    return;
  }
  const auto giveUp = Clock::now() + patience;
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
    if (!lockWhenFree(fd.get(), "the reader", giveUp, patience)) {
      notSerialized(place, place.path, std::strerror(errno));
      return;
    }
    if (stillAtThePlace(fd.get(), place.path)) {
      fd_ = std::move(fd);
      return;
    }
    if (Clock::now() >= giveUp) {
      heldTooLong("the reader", patience);
    }
  }
}

}  // namespace kx20::app
