#include "platform/virtual/virtual_description.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kx20::platform {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiAlphanumeric(char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isKey(std::string_view key) { return !key.empty() && std::all_of(key.begin(), key.end(), isAsciiAlphanumeric); }

PropertyValue propertyValue(std::string_view value) {
  if (const auto number = parseNumber(value)) {
    return *number;
  }
  return std::string(value);
}

// Splits one line into its property; false when the line is not Key=Value.
bool addProperty(std::string_view line, Properties& properties) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || !isKey(line.substr(0, equals))) {
    return false;
  }
  properties.insert_or_assign(std::string(line.substr(0, equals)), propertyValue(line.substr(equals + 1)));
  return true;
}

}  // namespace

std::optional<std::int32_t> parseNumber(std::string_view value) {
  const bool negative = !value.empty() && value.front() == '-';
  const std::string_view digits = negative ? value.substr(1) : value;
  if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (const char digit : digits) {
    magnitude = magnitude * 10 + (digit - '0');
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

std::optional<Properties> parseDescription(std::string_view text) {
  Properties properties;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    if (!addProperty(line, properties)) {
      return std::nullopt;
    }
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  }
  return properties;
}

}  // namespace kx20::platform
