#include "device_place.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kx20::sim {
namespace {

constexpr int kListenBacklog = 16;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) {
    return std::nullopt;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::string newPrivateDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kx20-sim.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw StartupError(systemError("cannot create a temporary directory in " + pattern));
  }
  return buffer.data();
}

// True when something accepts connections at the path.
bool someoneListens(const sockaddr_un& address) {
  const platform::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

DevicePlace::DevicePlace(const std::optional<std::string>& dir, const std::string& name) {
  const std::string leaf = "/" + name + ".sock";
  if (dir && !socketAddress(*dir + leaf)) {
    throw StartupError("socket path too long: " + *dir + leaf);
  }
  prepareDirectory(dir);
  socketPath_ = directory_ + leaf;
  try {
    if (!socketAddress(socketPath_)) {
      throw StartupError("socket path too long: " + socketPath_);
    }
    clearPath();
    bindAndListen();
  } catch (...) {
    if (ownDirectory_) {
      ::rmdir(directory_.c_str());
    }
    throw;
  }
}

DevicePlace::~DevicePlace() {
  listener_.reset();
  struct stat now {};
  if (::lstat(socketPath_.c_str(), &now) == 0 && now.st_dev == boundDevice_ && now.st_ino == boundInode_) {
    ::unlink(socketPath_.c_str());
  }
  if (ownDirectory_) {
    ::rmdir(directory_.c_str());
  }
}

void DevicePlace::prepareDirectory(const std::optional<std::string>& dir) {
  if (!dir) {
    directory_ = newPrivateDirectory();
    ownDirectory_ = true;
    return;
  }
  directory_ = *dir;
  if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StartupError(systemError("cannot create directory " + directory_));
  }
  struct stat info {};
  if (::stat(directory_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw StartupError("not a directory: " + directory_);
  }
}

// Leaves the path free: nothing there, or a stale socket removed.
void DevicePlace::clearPath() const {
  struct stat info {};
  if (::lstat(socketPath_.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw StartupError(systemError("cannot examine " + socketPath_));
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw StartupError(socketPath_ + " exists and is not a socket");
  }
  if (someoneListens(*socketAddress(socketPath_))) {
    throw StartupError(socketPath_ + " is in use by another device");
  }
  if (::unlink(socketPath_.c_str()) != 0) {
    throw StartupError(systemError("cannot remove the stale socket " + socketPath_));
  }
}

void DevicePlace::bindAndListen() {
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    throw StartupError(systemError("cannot create a socket"));
  }
  const sockaddr_un address = *socketAddress(socketPath_);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw StartupError(systemError("cannot bind " + socketPath_));
  }
  struct stat bound {};
  if (::lstat(socketPath_.c_str(), &bound) == 0) {
    boundDevice_ = bound.st_dev;
    boundInode_ = bound.st_ino;
  }
  if (::listen(listener.get(), kListenBacklog) != 0) {
    ::unlink(socketPath_.c_str());
    throw StartupError(systemError("cannot listen on " + socketPath_));
  }
  listener_ = std::move(listener);
}

}  // namespace kx20::sim
