/*
 * Walks the text from the front, taking one plain ASCII byte, one valid UTF-8 sequence or one
 * other byte at a time, and appends it as it is or escaped. decodeFront tells valid sequences from
 * stray bytes, and isHidden picks the valid code points that must still be escaped. Each pass
 * removes at least one byte, so the loop ends.
 */
#include "common/printable.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace kx20 {
namespace {

// One UTF-8 sequence at the front: its code point and length; none when the
// bytes there are no valid sequence (overlong, a surrogate, past U+10FFFF, cut).
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The text must not be empty, since its first byte is read unchecked.
std::optional<CodePoint> decodeFront(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2; least is the
  // smallest value that needs the chosen length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0u) != 0x80u) {
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to 0xD800, a
  // surrogate.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

// Code points that steer a terminal or reorder a line rather than show.
bool isHidden(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C || c == 0xFEFF;
}

std::string escapedByte(unsigned char byte) {
  switch (byte) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  char code[12];
  std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
  return code;
}

std::string escapedCodePoint(char32_t c) {
  char code[12];
  std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
  return code;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    // A backslash leaves the plain path to be doubled, so that text holding a literal \n cannot
    // pass for an escaped newline.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += static_cast<char>(byte);
      text.remove_prefix(1);
      continue;
    }
    const auto decoded = byte >= 0x80 ? decodeFront(text) : std::nullopt;
    // Only one byte is consumed, so decoding resumes right after it: C3 41 shows as \xC3 followed
    // by A.
    if (!decoded) {
      shown += escapedByte(byte);
      text.remove_prefix(1);
      continue;
    }
    if (isHidden(decoded->value)) {
      shown += escapedCodePoint(decoded->value);
    } else {
      shown.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  return shown;
}

}  // namespace kx20
