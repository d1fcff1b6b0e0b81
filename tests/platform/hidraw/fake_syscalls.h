// A scripted stand-in for the hidraw system calls: it records what was asked and
// answers with whatever the test queued, errors included. Writes come from the
// node's writer thread; while held, one waits as the kernel holds a write to a
// device that takes no report.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/hidraw/hidraw_syscalls.h"

namespace kx20::platform::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeSyscalls final : public HidrawSyscalls {
 public:
  struct OpenCall {
    std::string path;
    int flags;
  };
  // One queued read: a report (cut to the caller's buffer, as the kernel does) or an errno.
  using ReadAnswer = std::variant<Bytes, int>;

  static constexpr int kFd = 42;

  SyscallResult open(const std::string& path, int flags) override {
    opens.push_back({path, flags});
    if (openError != 0) {
      return {-1, openError};
    }
    return {kFd, 0};
  }

  SyscallResult read(int fd, std::uint8_t* buffer, std::size_t size) override {
    readFds.push_back(fd);
    if (reads.empty()) {
      return {-1, EAGAIN};
    }
    const ReadAnswer answer = reads.front();
    reads.pop_front();
    if (const int* error = std::get_if<int>(&answer)) {
      return {-1, *error};
    }
    const auto& report = std::get<Bytes>(answer);
    const std::size_t length = std::min(size, report.size());
    std::copy_n(report.begin(), length, buffer);
    return {static_cast<long>(length), 0};
  }

  SyscallResult write(int fd, const std::uint8_t* bytes, std::size_t size) override {
    std::unique_lock lock(mutex_);
    writeFds.push_back(fd);
    writes.emplace_back(bytes, bytes + size);
    ++writesBegun_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    if (writeResult) {
      return *writeResult;
    }
    return {static_cast<long>(size), 0};
  }

  void close(int fd) override {
    const std::lock_guard lock(mutex_);
    closed.push_back(fd);
  }

  void holdWrites() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void releaseWrites() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` writes have begun.
  void awaitWrites(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writesBegun_ >= count; });
  }
  std::vector<int> closedSoFar() const {
    const std::lock_guard lock(mutex_);
    return closed;
  }

  int openError = 0;
  std::optional<SyscallResult> writeResult;
  std::deque<ReadAnswer> reads;

  std::vector<OpenCall> opens;
  std::vector<int> readFds;
  std::vector<int> writeFds;
  std::vector<Bytes> writes;
  std::vector<int> closed;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t writesBegun_ = 0;
};

}  // namespace kx20::platform::testing
