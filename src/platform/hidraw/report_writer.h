// Writes a hidraw node's output reports in order, on a thread of its own. The
// kernel holds a write until the device takes the report (up to usbhid's 5 s
// USB timeout for one that never does), which must not hold the run loop: the
// sends made with a callback have deadlines of their own, and their answers
// come back through a descriptor the run loop polls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hidraw/hidraw_syscalls.h"

namespace kx20::platform {

// An open descriptor of a node, closed through the system-call seam once
// neither the connection nor a write still in the kernel holds it.
class OpenDescriptor {
 public:
  OpenDescriptor(std::shared_ptr<HidrawSyscalls> syscalls, int fd) : syscalls(std::move(syscalls)), fd(fd) {}
  ~OpenDescriptor() { syscalls->close(fd); }
  OpenDescriptor(const OpenDescriptor&) = delete;
  OpenDescriptor& operator=(const OpenDescriptor&) = delete;

  const std::shared_ptr<HidrawSyscalls> syscalls;
  const int fd;
};

// What one write did, with the length it was to write.
struct WriteOutcome {
  SyscallResult result;
  std::size_t length = 0;
};

class ReportWriter {
 public:
  explicit ReportWriter(std::shared_ptr<const OpenDescriptor> descriptor);
  // Waits for a writer with nothing in the kernel. One whose write the kernel
  // still holds is left to finish it, and then lets the descriptor go: the
  // process cannot end before that write returns.
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Queues a write; its outcome comes through takeOutcome.
  void start(std::vector<std::uint8_t> bytes);
  // A write after those queued, waited for to its outcome.
  WriteOutcome write(std::vector<std::uint8_t> bytes);
  // The outcome of the oldest started write that has one.
  std::optional<WriteOutcome> takeOutcome();
  // Polls readable while an outcome waits to be taken.
  int outcomeDescriptor() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kx20::platform
