// Where the simulated reader listens as a virtual device: DIR/NAME.sock, with
// DIR either given (created when missing, left at exit) or a new private
// temporary directory (removed at exit). At exit the socket goes, and so does
// the run lock the tool made beside it for this reader; the notes of the
// tool's write journal stay, for the next simulator of that name there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "listening_socket.h"

namespace kx20::sim {

class DevicePlace {
 public:
  // Prepares the directory and listens at DIR/NAME.sock. Throws StartupError
  // when the path is in use by a live device, is not a socket, or cannot be made.
  DevicePlace(const std::optional<std::string>& dir, const std::string& name);
  ~DevicePlace();
  DevicePlace(const DevicePlace&) = delete;
  DevicePlace& operator=(const DevicePlace&) = delete;

  const std::string& directory() const { return directory_; }
  ListeningSocket& listener() { return *socket_; }

 private:
  void prepareDirectory(const std::optional<std::string>& dir);

  std::string directory_;
  std::string runLockPath_;
  bool ownDirectory_ = false;
  std::unique_ptr<ListeningSocket> socket_;
};

}  // namespace kx20::sim
