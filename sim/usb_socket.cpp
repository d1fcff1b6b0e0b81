#include "usb_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kx20::sim {
namespace {

sockaddr_un addressFor(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long or empty: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

platform::UniqueFd streamSocket() {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  return fd;
}

// True when some process accepts connections at the path.
bool someoneListens(const sockaddr_un& address) {
  const platform::UniqueFd probe = streamSocket();
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

UsbListener::UsbListener(std::string path) : path_(std::move(path)) {
  const sockaddr_un address = addressFor(path_);
  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      throw std::runtime_error(path_ + ": exists and is not a socket");
    }
    if (someoneListens(address)) {
      throw std::runtime_error(path_ + ": in use");
    }
    ::unlink(path_.c_str());
  }
  fd_ = streamSocket();
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd_.get(), 4) != 0) {
    throw std::runtime_error(path_ + ": " + std::strerror(errno));
  }
}

UsbListener::~UsbListener() { ::unlink(path_.c_str()); }

platform::UniqueFd UsbListener::accept() const {
  return platform::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace kx20::sim
