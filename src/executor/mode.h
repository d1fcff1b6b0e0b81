// The reader's mode as a write sees it: the reader writes in mode 0, reports
// modes up to 2, and a saved mode is put back to the end, even after a stop
// signal: after a write, and for a write that could not.
#pragma once

#include <cstdint>

#include "common/command_codes.h"
#include "common/error_code.h"
#include "executor/command_reader.h"
#include "protocol/config_access.h"
#include "transport/stop_policy.h"

namespace kx20::macos {

inline constexpr std::uint8_t kMaxMode = 2;

template <CommandReader ReaderT>
void setMode(ReaderT& reader, std::uint8_t mode) {
  writeConfig(BoundQuery<ReaderT>(reader), ConfigParameter::Mode, mode, ErrorCode::SetConfigFailed);
}

// Raises restore_failed when the mode change fails or, with readBack, when
// the mode read back is not the one put back.
template <CommandReader ReaderT>
void restoreMode(ReaderT& reader, std::uint8_t mode, bool readBack) {
  const Uninterruptible toTheEnd(reader);
  try {
    setMode(reader, mode);
    if (readBack &&
        readConfig(BoundQuery<ReaderT>(reader), ConfigParameter::Mode, kMaxMode, ErrorCode::RestoreFailed) != mode) {
      fail(ErrorCode::RestoreFailed);
    }
  } catch (...) {
    fail(ErrorCode::RestoreFailed);
  }
}

}  // namespace kx20::macos
