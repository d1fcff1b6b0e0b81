// Where a write notes the mode it must put back before it switches the reader,
// so that the next run can finish a restore that an interrupted run could not
// (SIGKILL, a crash, a power cut). One record per reader identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx20::macos {

class ModeJournal {
 public:
  virtual ~ModeJournal() = default;
  ModeJournal() = default;
  ModeJournal(const ModeJournal&) = delete;
  ModeJournal& operator=(const ModeJournal&) = delete;

  // Whether a note of any reader waits: a write was interrupted.
  virtual bool anyPending() = 0;
  // The mode an interrupted write left to be put back on this reader, if any.
  virtual std::optional<std::uint8_t> pending(const std::string& device) = 0;
  // Notes, durably, that the reader's mode must go back to `mode`. A journal
  // that cannot keep the note says so and lets the write go on.
  virtual void record(const std::string& device, std::uint8_t mode) = 0;
  // The mode is back: the note goes.
  virtual void forget(const std::string& device) = 0;
};

}  // namespace kx20::macos
