// Where a write notes the mode it must put back before it switches the reader
// to the write mode, so that the next run can finish a restore that an
// interrupted run could not (SIGKILL, a crash, a power cut), or that a write
// could not confirm. A note is its reader's: the journal tells which notes are
// owed to a reader, and the run that finds them settles them by one rule: a
// noted mode is put back only on a reader found in the write mode; a reader
// in any other mode had its mode put back, or set, since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx20::macos {

// What left a note for the next run.
enum class NoteCause {
  // The write noted the mode before its switch and never came to its restore.
  InterruptedWrite,
  // The write's own restore failed, so the mode may not be back.
  UnconfirmedRestore,
};

struct ModeNote {
  std::uint8_t mode = 0;
  NoteCause cause = NoteCause::InterruptedWrite;
  bool operator==(const ModeNote&) const = default;
};

class ModeJournal {
 public:
  virtual ~ModeJournal() = default;
  ModeJournal() = default;
  ModeJournal(const ModeJournal&) = delete;
  ModeJournal& operator=(const ModeJournal&) = delete;

  // Whether a note waits where this reader is: a write there was interrupted,
  // or its restore failed, and the reader may still be busy with its last command.
  virtual bool anyPending() = 0;
  // What the notes owed to this reader ask for, if any are: also those
  // written where it was before it was moved. Where several are, the latest
  // written decides: a later write found the reader out of the write mode,
  // so every earlier note was stale by then.
  virtual std::optional<ModeNote> owed(const std::string& device) = 0;
  // Every note owed() found goes: the mode it asked for is back, or the reader
  // was found in a mode that tells it was put back or set since.
  virtual void settle(const std::string& device) = 0;
  // Notes, durably, that the reader's mode must go back to `mode`. A journal
  // that cannot keep the note says so and lets the write go on.
  virtual void record(const std::string& device, std::uint8_t mode) = 0;
  // The write's own restore failed: the note this run recorded stays, marked
  // so, for the next run to say what left it. A journal that cannot mark it
  // says so; the note then stays as it was.
  virtual void markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) = 0;
  // The write's mode is back: its own note goes.
  virtual void forget(const std::string& device) = 0;
};

}  // namespace kx20::macos
