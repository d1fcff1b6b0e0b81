// The reader's identity, the first exchange of every action, and the recovery
// that comes with it: once a run knows which reader it has, it first finishes
// what an earlier write of that reader left undone (it was interrupted, or its
// restore failed): where the reader is still in the write mode, it puts back
// the mode the write had saved, and reads it back to be sure.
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
#include "protocol/config_access.h"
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

// Settles the notes owed to the reader: a noted mode is put back only on a
// reader found in the write mode, and read back to be sure; a reader in any
// other mode had its mode put back, or set by other software, since, so its
// notes go and its mode stays. Raises restore_failed when the mode cannot be
// read or put back; the notes then stay for the next run. A restore: a stop
// signal waits until it is over.
template <CommandReader ReaderT>
void recoverInterruptedWrite(ReaderT& reader, ModeJournal& journal, const std::string& device) {
  const std::optional<ModeNote> note = journal.owed(device);
  if (!note) {
    return;
  }
  const Uninterruptible toTheEnd(reader);
  std::uint8_t found = 0;
  try {
    found = readConfig(BoundQuery<ReaderT>(reader), ConfigParameter::Mode, kAnyConfigValue, ErrorCode::RestoreFailed);
  } catch (...) {
    fail(ErrorCode::RestoreFailed);
  }
  if (found != kWriteMode || note->mode == kWriteMode) {
    journal.settle(device);
    kx20::diagnose(
        "kx20: the reader is in mode %u, not the write mode %u, so mode %u left by %s was put back or set since: the "
        "note is settled and the mode left as it is",
        static_cast<unsigned>(found), static_cast<unsigned>(kWriteMode), static_cast<unsigned>(note->mode),
        whatLeft(note->cause));
    return;
  }
  restoreMode(reader, note->mode, true);
  journal.settle(device);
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
