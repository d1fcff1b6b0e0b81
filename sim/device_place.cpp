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

constexpr const char* kShorterDir = "give --dir a shorter folder (or --name a shorter name)";
constexpr const char* kShorterTmpDir = "set TMPDIR to a shorter folder, or give --dir one";

// Where the private directory is made: TMPDIR/kx20-sim.XXXXXX.
std::string privateDirectoryPattern() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kx20-sim.XXXXXX";
}

std::string newPrivateDirectory(std::string pattern) {
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw StartupError(systemError("cannot create a temporary directory in " + pattern));
  }
  return buffer.data();
}

}  // namespace

DevicePlace::DevicePlace(const std::optional<std::string>& dir, const std::string& name) {
  // Refused before any folder is made: the private one's name is as long as its pattern.
  const std::string leaf = "/" + name + ".sock";
  const std::string socketPath = (dir ? *dir : privateDirectoryPattern()) + leaf;
  const char* const shorterPath = dir ? kShorterDir : kShorterTmpDir;
  if (!ListeningSocket::fits(socketPath)) {
    throw ListeningSocket::notFitting(socketPath, shorterPath);
  }
  prepareDirectory(dir);
  // The tool names a simulated reader's run lock after its socket.
  runLockPath_ = directory_ + leaf + ".lock";
  try {
    socket_ = std::make_unique<ListeningSocket>(directory_ + leaf, SOCK_SEQPACKET, kListenBacklog, shorterPath);
  } catch (...) {
    if (ownDirectory_) {
      ::rmdir(directory_.c_str());
    }
    throw;
  }
}

DevicePlace::~DevicePlace() {
  socket_.reset();
  ::unlink(runLockPath_.c_str());
  if (ownDirectory_) {
    // The tool keeps its write journal beside the socket: the notes of this
    // simulated reader go with it.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

void DevicePlace::prepareDirectory(const std::optional<std::string>& dir) {
  if (!dir) {
    directory_ = newPrivateDirectory(privateDirectoryPattern());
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
