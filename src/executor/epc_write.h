// Replaces the EPC of the tag in the field, only when the expected reader and
// the expected tag are present, and proves it by reading the tag back. The
// reader runs in mode 0 meanwhile; whatever happens once its mode is known,
// the saved mode is put back before the outcome is reported.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/byte_vector.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/other_reader.h"
#include "executor/command_reader.h"
#include "executor/mode.h"
#include "executor/mode_journal.h"
#include "executor/request.h"
#include "executor/tag.h"
#include "hid_api/apple_hid.h"
#include "protocol/commands.h"
#include "protocol/config_access.h"
#include "transport/stop_policy.h"

namespace kx20::macos {

// Raises invalid_epc unless epc and expected are 1 to 31 words of uppercase
// hexadecimal and device is an 18-character reader identity. Sends nothing.
void validateWriteFields(const Request& request);

// The WriteEpc payload for a validated EPC text: the word count, four zero
// bytes, then the EPC bytes.
ByteVector writePayload(const std::string& epc);

// The pause that lets a tag settle after a mode change or a write. The run
// loop keeps running meanwhile, so stray input reports are taken in and
// dropped rather than left for the next exchange.
inline constexpr CFTimeInterval kSettleSeconds = 0.3;

// Found by argument-dependent lookup, so a reader type may bring its own.
// A stop signal that came during the pause stops the run after it.
template <CommandReader ReaderT>
void settlePause(ReaderT& reader) {
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSettleSeconds, false);
  reader.stopIfInterrupted();
}

// From the pre-read to the verify read. Sets uncertain just before the write
// command leaves, since from then on the tag may hold the new EPC.
template <CommandReader ReaderT>
void writeAndVerify(ReaderT& reader, std::uint8_t savedMode, const Request& request, Result& result, bool& uncertain) {
  if (savedMode != kWriteMode) {
    setMode(reader, kWriteMode);
  }
  settlePause(reader);
  if (const std::string found = readCurrentTag(reader, result.device, ErrorCode::TagChanged);
      found != request.expected) {
    if (found.empty()) {
      diagnose("kx20: the tag changed: the tag in the field holds no EPC, not \"expected\" %s",
               request.expected.c_str());
    } else {
      diagnose("kx20: the tag changed: the tag in the field holds the EPC %s, not \"expected\" %s", found.c_str(),
               request.expected.c_str());
    }
    fail(ErrorCode::TagChanged);
  }
  const ByteVector payload = writePayload(request.epc);
  // A stop that came during the tag check is honoured while nothing is written.
  reader.stopIfInterrupted();
  uncertain = true;
  const ByteVector reply = reader.query(code(Command::WriteEpc), payload, ErrorCode::WriteFailed);
  if (!isSuccessReply(reply, kBareReplyLength)) {
    fail(ErrorCode::WriteFailed);
  }
  settlePause(reader);
  result.epc = readTag(reader);
  if (result.epc != request.epc) {
    fail(ErrorCode::VerifyFailed);
  }
}

// Runs after the reader was identified into result.device. A failed restore
// is reported instead of the failure before it: the reader's mode is then
// unknown, which the host must hear about first. The journal holds the saved
// mode from before the switch until the restore is confirmed, so that the next
// run puts it back if this one never gets to; after a failed restore the note
// is marked so, since no write was interrupted.
template <CommandReader ReaderT>
void writeEpc(ReaderT& reader, const Request& request, Result& result, bool& uncertain, ModeJournal& journal) {
  if (result.device != request.device) {
    diagnose("%s", otherReaderReason("device", request.device, result.device).c_str());
    fail(ErrorCode::TagChanged);
  }
  const std::uint8_t savedMode =
      readConfig(BoundQuery<ReaderT>(reader), ConfigParameter::Mode, kMaxMode, ErrorCode::ReadConfigFailed);
  if (savedMode != kWriteMode) {
    // The note goes to disk while the switch's pre-drain waits anyway.
    reader.startPreDrain();
    journal.record(result.device, savedMode);
  }

  std::exception_ptr failure;
  try {
    // Every command that goes out from here is waited for to its answer, so
    // that no answer of this run is still on its way when the restore's is
    // awaited: a stop is honoured between the exchanges and after the pauses.
    const WholeExchanges toTheAnswer(reader);
    writeAndVerify(reader, savedMode, request, result, uncertain);
  } catch (...) {
    failure = std::current_exception();
  }

  if (savedMode != kWriteMode) {
    // When a mode change of this run went unanswered, its late acknowledgement
    // may be taken for the restore's, so the mode is read back.
    try {
      restoreMode(reader, savedMode, reader.everUnanswered(code(Command::WriteConfig)));
    } catch (...) {
      journal.markRestoreUnconfirmed(result.device, savedMode);
      throw;
    }
    journal.forget(result.device);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace kx20::macos
