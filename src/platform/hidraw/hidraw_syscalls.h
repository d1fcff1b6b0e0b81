// The few system calls made on a hidraw device node, behind an interface so
// that errno handling can be exercised without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx20::platform {

// The outcome of one call: a non-negative value (a descriptor or a byte count), or the errno.
struct SyscallResult {
  long value = -1;
  int error = 0;

  bool failed() const { return error != 0; }
};

class HidrawSyscalls {
 public:
  virtual ~HidrawSyscalls() = default;
  HidrawSyscalls() = default;
  HidrawSyscalls(const HidrawSyscalls&) = delete;
  HidrawSyscalls& operator=(const HidrawSyscalls&) = delete;

  virtual SyscallResult open(const std::string& path, int flags) = 0;
  virtual SyscallResult read(int fd, std::uint8_t* buffer, std::size_t size) = 0;
  virtual SyscallResult write(int fd, const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void close(int fd) = 0;
};

// The kernel's calls; interrupted calls are repeated.
std::shared_ptr<HidrawSyscalls> makeSystemHidrawSyscalls();

}  // namespace kx20::platform
