/*
 * Owns a listening Unix socket together with its path in the file system. The constructor checks
 * the path's length, then clearPath() removes a stale socket or throws, and only then does
 * bindAndListen() create the new one and note its device and inode for the destructor. While
 * serving, accept() and pollFd() share resumesAt_: a shortage of resources sets it, and pollFd()
 * withholds the descriptor until that time has passed.
 */
#include "listening_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/formatted.h"

namespace kx20::sim {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  // A path as long as sun_path is refused too, since the terminating zero copied below needs the
  // last byte.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return std::nullopt;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// True when something accepts connections at the path.
bool someoneListens(const sockaddr_un& address, int type) {
  const UniqueFd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

bool ListeningSocket::fits(const std::string& path) { return socketAddress(path).has_value(); }

StartupError ListeningSocket::notFitting(const std::string& path, const char* shorterPath) {
  if (path.empty()) {
    return StartupError(formatted("the socket path is empty: %s", shorterPath));
  }
  return StartupError(formatted("the socket path %s is %zu bytes long, but a socket's path holds at most %zu: %s",
                                path.c_str(), path.size(), kMaxPathBytes, shorterPath));
}

ListeningSocket::ListeningSocket(std::string path, int type, int backlog, const char* shorterPath)
    : path_(std::move(path)), type_(type) {
  if (!fits(path_)) {
    throw notFitting(path_, shorterPath);
  }
  clearPath();
  bindAndListen(backlog);
}

ListeningSocket::~ListeningSocket() {
  // Another process may have put its own socket at this path since; the device and inode tell
  // whether it is still ours to remove.
  fd_.reset();
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == boundDevice_ && now.st_ino == boundInode_) {
    ::unlink(path_.c_str());
  }
}

int ListeningSocket::pollFd(Clock::time_point now) {
  if (resumesAt_ && now >= *resumesAt_) {
    resumesAt_.reset();
  }
  return resumesAt_ ? -1 : fd_.get();
}

UniqueFd ListeningSocket::accept(bool nonBlocking) {
  UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, (nonBlocking ? SOCK_NONBLOCK : 0) | SOCK_CLOEXEC));
  // The peer that could not be accepted stays in the backlog and keeps the socket readable, so
  // polling on would wake the caller at once. Other failures, such as no peer waiting, cause no
  // pause.
  if (!peer.valid() && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
    resumesAt_ = Clock::now() + kBackoff;
  }
  return peer;
}

// Leaves the path free: nothing there, or a stale socket removed.
void ListeningSocket::clearPath() const {
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link counts as something that is not a socket,
  // even when it points to one.
  if (::lstat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw StartupError(systemError("cannot examine " + path_));
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw StartupError(path_ + " exists and is not a socket");
  }
  // The address has a value here because the constructor has already checked fits().
  if (someoneListens(*socketAddress(path_), type_)) {
    throw StartupError(path_ + " is in use by another device");
  }
  if (::unlink(path_.c_str()) != 0) {
    throw StartupError(systemError("cannot remove the stale socket " + path_));
  }
}

void ListeningSocket::bindAndListen(int backlog) {
  // Non-blocking, so accept() returns an invalid descriptor instead of waiting when the peer has
  // gone.
  UniqueFd listener(::socket(AF_UNIX, type_ | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    throw StartupError(systemError("cannot create a socket"));
  }
  const sockaddr_un address = *socketAddress(path_);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw StartupError(systemError("cannot bind " + path_));
  }
  struct stat bound {};
  if (::lstat(path_.c_str(), &bound) == 0) {
    boundDevice_ = bound.st_dev;
    boundInode_ = bound.st_ino;
  }
  if (::listen(listener.get(), backlog) != 0) {
    ::unlink(path_.c_str());
    throw StartupError(systemError("cannot listen on " + path_));
  }
  // Handed over only once listening works; on an earlier throw the local descriptor closes itself.
  fd_ = std::move(listener);
}

}  // namespace kx20::sim
