// The reader's identity, the first exchange of every action, and the recovery
// that comes with it: once a run knows which reader it has, it first finishes
// what an earlier write of that reader left undone (it was interrupted, or its
// restore failed): it puts back the mode the write had saved, and reads it
// back to be sure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_vector.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/hex_text.h"
#include "executor/command_reader.h"
#include "executor/mode.h"
#include "executor/mode_journal.h"
#include "protocol/commands.h"
#include "transport/exchange_timing.h"
#include "transport/stop_policy.h"

namespace kx20::macos {

inline constexpr std::size_t kIdentifyReplyLength = 17;
inline constexpr std::size_t kIdentityBytes = 9;
// The device string: two hexadecimal digits per identity byte.
inline constexpr std::size_t kDeviceChars = 2 * kIdentityBytes;

// Whether the text is a reader identity as the tool writes it: 18 uppercase
// hexadecimal digits.
inline bool isDeviceText(const std::string& text) { return text.size() == kDeviceChars && isUpperHexText(text); }

// The reader's device string: its identity bytes in uppercase hexadecimal.
template <CommandReader ReaderT>
std::string identify(ReaderT& reader, Patience patience = Patience::Own) {
  const ByteVector reply = reader.query(code(Command::Identify), ByteVector{}, ErrorCode::IdentifyFailed, patience);
  if (!isSuccessReply(reply, kIdentifyReplyLength)) {
    fail(ErrorCode::IdentifyFailed);
  }
  return hexText(reply.data() + kDataOffset, kIdentityBytes);
}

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
// stays for the next run. A restore: a stop signal waits until it is over.
template <CommandReader ReaderT>
void recoverInterruptedWrite(ReaderT& reader, ModeJournal& journal, const std::string& device) {
  const std::optional<ModeNote> note = journal.pending(device);
  if (!note) {
    return;
  }
  restoreMode(reader, note->mode, true);
  journal.forget(device);
  kx20::diagnose("restored mode %u left by %s", static_cast<unsigned>(note->mode), whatLeft(note->cause));
}

// The reader's identity, and the mode an earlier write left put back before
// anything else. When the journal holds a note at the reader's place, a write
// there was killed, and the reader may still be carrying out its last command:
// the Identify waits behind it, and is not cut short. A reader moved here from
// another place was unplugged on the way, which ended whatever it was doing.
template <CommandReader ReaderT>
std::string identifyAndRecover(ReaderT& reader, ModeJournal& journal) {
  std::string device;
  if (journal.anyPending()) {
    const Uninterruptible toTheEnd(reader);
    device = identify(reader, Patience::BehindAnInterruptedRun);
    recoverInterruptedWrite(reader, journal, device);
  } else {
    device = identify(reader);
    recoverInterruptedWrite(reader, journal, device);
  }
  reader.stopIfInterrupted();
  return device;
}

}  // namespace kx20::macos
