/*
 * Switches the reader's mode with one config write; a failure is to surface as SetConfigFailed.
 */
#pragma once

#include <cstdint>

#include "executor/bound_query.h"
#include "protocol/config_access.h"

namespace kx20::macos {

template <typename ReaderT>
void setMode(ReaderT& reader, std::uint8_t mode) {
  writeConfig(BoundQuery<ReaderT>(reader), ConfigParameter::Mode, mode, ErrorCode::SetConfigFailed);
}

}  // namespace kx20::macos
