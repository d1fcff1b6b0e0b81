// The power actions: read the level, and for a change write it and
// read it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/action.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/other_reader.h"
#include "protocol/config_access.h"
#include "protocol/read_power.h"

namespace kx20 {

// The highest level the tool will set, well below what a reader may report.
inline constexpr int kMaxSettablePower = 17;

// The level asked for: one or two decimal digits, at most kMaxSettablePower.
inline int powerTarget(const std::string& powerText) {
  if (powerText.empty() || powerText.size() > 2) {
    fail(ErrorCode::InvalidPower);
  }
  int value = 0;
  for (const char digit : powerText) {
    if (digit < '0' || digit > '9') {
      fail(ErrorCode::InvalidPower);
    }
    value = value * 10 + (digit - '0');
  }
  if (value > kMaxSettablePower) {
    fail(ErrorCode::InvalidPower);
  }
  return value;
}

// Returns the level in effect when it returns. The reader check comes before
// anything else is looked at or sent.
template <typename Query>
int configurePower(Query&& query, const std::string& identifiedDevice, const std::string& requestedDevice,
                   Action action, const std::string& powerText) {
  if (identifiedDevice != requestedDevice) {
    diagnose("%s", otherReaderReason("device", requestedDevice, identifiedDevice).c_str());
    fail(ErrorCode::ReaderChanged);
  }
  const std::optional<int> target =
      action == Action::SetPower ? std::optional<int>(powerTarget(powerText)) : std::nullopt;

  const int current = readPower(query);
  if (!target || *target == current) {
    return current;
  }
  writeConfig(query, ConfigParameter::Power, static_cast<std::uint8_t>(*target), ErrorCode::PowerWriteFailed);
  if (readPower(query) != *target) {
    fail(ErrorCode::PowerVerifyFailed);
  }
  return *target;
}

}  // namespace kx20
