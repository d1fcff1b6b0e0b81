// The reader's RF output power level, as the reader reports it.
#pragma once

#include <cstdint>

#include "protocol/config_access.h"

namespace kx20 {

// A reader may report any level up to this; the tool sets fewer.
inline constexpr std::uint8_t kMaxReportedPower = 30;

template <typename Query>
int readPower(Query&& query) {
  return readConfig(query, ConfigParameter::Power, kMaxReportedPower, ErrorCode::PowerReadFailed);
}

}  // namespace kx20
