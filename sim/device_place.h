// Where the simulated reader listens: DIR/NAME.sock, with DIR either given
// (created when missing, left at exit) or a new private temporary directory
// (removed at exit). The listening socket is bound here and unlinked again at
// exit if it is still the one bound.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

namespace kx20::sim {

// A reason the simulator cannot start, worded for its user.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DevicePlace {
 public:
  // Prepares the directory and binds a listening SOCK_SEQPACKET socket at
  // DIR/NAME.sock, replacing a stale socket there. Throws StartupError when the
  // path is in use by a live device, is not a socket, or cannot be made.
  DevicePlace(const std::optional<std::string>& dir, const std::string& name);
  ~DevicePlace();
  DevicePlace(const DevicePlace&) = delete;
  DevicePlace& operator=(const DevicePlace&) = delete;

  const std::string& directory() const { return directory_; }
  int listener() const { return listener_.get(); }

 private:
  void prepareDirectory(const std::optional<std::string>& dir);
  void clearPath() const;
  void bindAndListen();

  std::string directory_;
  bool ownDirectory_ = false;
  std::string socketPath_;
  platform::UniqueFd listener_;
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
};

}  // namespace kx20::sim
