// Putting a saved mode back on the reader: after a write, and for a write that
// was interrupted before it could. It runs to its end even when a stop signal
// has come.
#pragma once

#include <cstdint>

#include "common/error_code.h"
#include "executor/bound_query.h"
#include "executor/modes.h"
#include "executor/set_mode.h"
#include "protocol/config_access.h"

namespace kx20::macos {

// Raises restore_failed when the mode change fails or, with readBack, when
// the mode read back is not the one put back.
template <typename ReaderT>
void restoreMode(ReaderT& reader, std::uint8_t mode, bool readBack) {
  const typename ReaderT::Uninterruptible toTheEnd(reader);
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
