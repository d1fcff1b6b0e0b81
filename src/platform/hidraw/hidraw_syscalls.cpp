#include "platform/hidraw/hidraw_syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kx20::platform {
namespace {

template <typename Call>
SyscallResult retryInterrupted(Call call) {
  for (;;) {
    const long value = call();
    if (value >= 0) {
      return SyscallResult{value, 0};
    }
    if (errno != EINTR) {
      return SyscallResult{-1, errno};
    }
  }
}

class SystemHidrawSyscalls final : public HidrawSyscalls {
 public:
  SyscallResult open(const std::string& path, int flags) override {
    return retryInterrupted([&] { return static_cast<long>(::open(path.c_str(), flags)); });
  }

  SyscallResult read(int fd, std::uint8_t* buffer, std::size_t size) override {
    return retryInterrupted([&] { return static_cast<long>(::read(fd, buffer, size)); });
  }

  SyscallResult write(int fd, const std::uint8_t* bytes, std::size_t size) override {
    return retryInterrupted([&] { return static_cast<long>(::write(fd, bytes, size)); });
  }

  // Not repeated on EINTR: on Linux the descriptor is released either way.
  void close(int fd) override { ::close(fd); }
};

}  // namespace

std::shared_ptr<HidrawSyscalls> makeSystemHidrawSyscalls() { return std::make_shared<SystemHidrawSyscalls>(); }

}  // namespace kx20::platform
