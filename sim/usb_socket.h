// The Unix stream socket on which the USB front waits for its usbredir peer.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace kx20::sim {

// A listening socket at a path; the path is removed again when it is destroyed.
class UsbListener {
 public:
  // Throws std::runtime_error with a one-line reason when the socket cannot be made
  // ("in use" when another process listens there; a stale socket is replaced).
  explicit UsbListener(std::string path);
  UsbListener(const UsbListener&) = delete;
  UsbListener& operator=(const UsbListener&) = delete;
  ~UsbListener();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The next waiting peer, or an invalid descriptor when none is waiting.
  platform::UniqueFd accept() const;

 private:
  std::string path_;
  platform::UniqueFd fd_;
};

}  // namespace kx20::sim
