// Where a front of the simulator waits for its hosts: a Unix socket listening
// at a path. A stale socket that a run which died left there is replaced; a
// live one is refused as in use. At the end the path is removed if it is
// still the socket bound here.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/unique_fd.h"

namespace kx20::sim {

// A reason the simulator cannot start, worded for its user.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ListeningSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // type: SOCK_SEQPACKET (virtual devices) or SOCK_STREAM (usbredir). Throws
  // StartupError when the path is in use, is not a socket, or cannot be bound,
  // and, saying the limit and shorterPath (what to give instead), when it does
  // not fit a socket address.
  ListeningSocket(std::string path, int type, int backlog, const char* shorterPath);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  const std::string& path() const { return path_; }
  // What to poll for a waiting peer: the socket, or -1 while accepting pauses.
  int pollFd(Clock::time_point now);
  // When accepting resumes after a pause, if it pauses.
  std::optional<Clock::time_point> resumesAt() const { return resumesAt_; }
  // The next waiting peer; invalid when none is waiting. A process out of
  // descriptors pauses accepting for kBackoff (retrying at once would spin)
  // and keeps serving the peers it has.
  UniqueFd accept(bool nonBlocking);

  static constexpr std::chrono::milliseconds kBackoff{100};

  // Whether the path fits a socket address: kMaxPathBytes at most, not empty.
  static bool fits(const std::string& path);
  // The address holds the path and its terminating zero.
  static constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;
  // The error for a path that does not fit: its length, the limit and shorterPath.
  static StartupError notFitting(const std::string& path, const char* shorterPath);

 private:
  void clearPath() const;
  void bindAndListen(int backlog);

  std::string path_;
  int type_;
  UniqueFd fd_;
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
  std::optional<Clock::time_point> resumesAt_;
};

}  // namespace kx20::sim
