#include "device_place.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kx20::sim {
namespace {

constexpr int kListenBacklog = 16;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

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

}  // namespace

DevicePlace::DevicePlace(const std::optional<std::string>& dir, const std::string& name) {
  const std::string leaf = "/" + name + ".sock";
  if (dir && !ListeningSocket::fits(*dir + leaf)) {
    throw StartupError("socket path too long: " + *dir + leaf);
  }
  prepareDirectory(dir);
  try {
    socket_ = std::make_unique<ListeningSocket>(directory_ + leaf, SOCK_SEQPACKET, kListenBacklog);
  } catch (...) {
    if (ownDirectory_) {
      ::rmdir(directory_.c_str());
    }
    throw;
  }
}

DevicePlace::~DevicePlace() {
  socket_.reset();
  if (ownDirectory_) {
    // The tool keeps its write journal beside the socket: the notes of this
    // simulated reader go with it.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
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

}  // namespace kx20::sim
