// The power actions: read the level, and for a change write it and
// read it back.
#pragma once

#include <algorithm>
#include <cstddef>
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

// The level a power text asks for: one or two decimal digits, at most kMaxSettablePower.
inline std::optional<int> settableLevel(const std::string& powerText) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (powerText.empty() || powerText.size() > 2 || !std::all_of(powerText.begin(), powerText.end(), isDigit)) {
    return std::nullopt;
  }
  int value = 0;
  for (const char digit : powerText) {
    value = value * 10 + (digit - '0');
  }
  return value <= kMaxSettablePower ? std::optional<int>(value) : std::nullopt;
}

// Longer values are cut in the reason, so that it stays one readable line.
inline constexpr std::size_t kShownPowerChars = 40;

inline int powerTarget(const std::string& powerText) {
  const std::optional<int> level = settableLevel(powerText);
  if (!level) {
    diagnose("kx20: \"power\" is \"%.*s%s\": a level to set is a string of one or two digits, 0 to %d",
             static_cast<int>(kShownPowerChars), powerText.c_str(), powerText.size() > kShownPowerChars ? "..." : "",
             kMaxSettablePower);
    fail(ErrorCode::InvalidPower);
  }
  return *level;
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
