// Every run, once it knows which reader it has, first finishes what an
// earlier write of that reader left undone (it was interrupted, or its restore
// failed): it puts the mode back that the write had saved, and reads it back
// to be sure.
#pragma once

#include <cstdint>
#include <string>

#include "common/diagnostics.h"
#include "executor/identify.h"
#include "executor/mode_journal.h"
#include "executor/restore_mode.h"

namespace kx20::macos {

// What the recovery line says left the note.
constexpr const char* whatLeft(NoteCause cause) {
  switch (cause) {
    case NoteCause::InterruptedWrite:
      return "an interrupted write";
    case NoteCause::UnconfirmedRestore:
      return "a restore that could not be confirmed";
  }
  return "an earlier write";
}

// Raises restore_failed when the mode cannot be put back; the record then
// stays for the next run.
template <typename ReaderT>
void recoverInterruptedWrite(ReaderT& reader, ModeJournal& journal, const std::string& device) {
  const std::optional<ModeNote> note = journal.pending(device);
  if (!note) {
    return;
  }
  restoreMode(reader, note->mode, true);
  journal.forget(device);
  kx20::diagnose("restored mode %u left by %s", static_cast<unsigned>(note->mode), whatLeft(note->cause));
}

// The reader's identity. When the journal holds a note, a write was killed, and
// the reader may still be carrying out its last command: the Identify waits
// behind it, and the mode the write left is put back before anything else. That
// is a restore, so a stop signal, whenever it came, is honoured only after it.
template <typename ReaderT>
std::string identifyAndRecover(ReaderT& reader, ModeJournal& journal) {
  if (!journal.anyPending()) {
    return identify(reader);
  }
  std::string device;
  {
    const typename ReaderT::Uninterruptible toTheEnd(reader);
    device = identify(reader, ReaderT::Patience::BehindAnInterruptedRun);
    recoverInterruptedWrite(reader, journal, device);
  }
  reader.stopIfInterrupted();
  return device;
}

}  // namespace kx20::macos
