#include "app/request_refusal.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

#include "app/request_syntax.h"
#include "common/action.h"
#include "common/formatted.h"
#include "common/printable.h"

namespace kx20::app {
namespace {

// Longer values are cut in the reason, so that it stays one readable line.
constexpr std::size_t kShownValueChars = 40;

// A value of the member's kind, for the example of a well-formed one.
std::string_view exampleOf(std::string_view name) {
  if (name == "action") {
    return actionName(Action::Identify);
  }
  if (name == "power") {
    return "12";
  }
  if (name == "expected" || name == "epc") {
    return "300833B2DDD9014000000001";
  }
  return "000FA00102030BC0FF";  // device, observePowerOf: a reader's identity
}

std::string shown(std::string_view text) {
  return text.size() <= kShownValueChars ? std::string(text) : std::string(text.substr(0, kShownValueChars)) + "...";
}

// A byte as the reason writes it, in quotes, shown as any outside text is.
std::string character(char c) { return "'" + printable(std::string_view(&c, 1)) + "'"; }

bool isOneObject(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kWhiteSpace);
  const std::size_t last = line.find_last_not_of(kWhiteSpace);
  return first != std::string_view::npos && line[first] == '{' && line[last] == '}';
}

// What stands after the colon of a member whose value is not a JSON string.
std::string_view kindOfValue(char first) {
  if (first == '-' || std::isdigit(static_cast<unsigned char>(first)) != 0) {
    return "a number";
  }
  if (first == 't' || first == 'f') {
    return "a boolean";
  }
  if (first == 'n') {
    return "null";
  }
  if (first == '{') {
    return "an object";
  }
  if (first == '[') {
    return "an array";
  }
  return "no value";
}

// The string value starting after its opening quote: where it goes wrong (a
// refused line's value always does, before or at its closing quote).
std::string whyNotAValue(const std::string& quotedName, const std::string& example, std::string_view value) {
  const auto bad = std::find_if_not(value.begin(), value.end(), isValueCharacter);
  if (bad == value.end()) {
    return quotedName + "'s value has no closing double quote";
  }
  return quotedName + " holds " + character(*bad) + " (character " + std::to_string(bad - value.begin() + 1) +
         " of its value): a value may hold only letters, digits and underscores, as in " + example;
}

}  // namespace

std::string whyNoField(std::string_view line, std::string_view name) {
  const std::string quotedName = "\"" + std::string(name) + "\"";
  const std::string example = quotedName + ":\"" + std::string(exampleOf(name)) + "\"";
  // The first occurrence of the key that a colon follows: a member, not a value.
  for (std::size_t at = line.find(quotedName); at != std::string_view::npos; at = line.find(quotedName, at + 1)) {
    std::size_t next = line.find_first_not_of(kWhiteSpace, at + quotedName.size());
    if (next == std::string_view::npos || line[next] != ':') {
      continue;
    }
    next = line.find_first_not_of(kWhiteSpace, next + 1);
    if (next != std::string_view::npos && line[next] == '"') {
      return whyNotAValue(quotedName, example, line.substr(next + 1));
    }
    const std::string_view kind = next == std::string_view::npos ? "no value" : kindOfValue(line[next]);
    return quotedName + " must be a JSON string such as " + example + ", not " + std::string(kind);
  }
  if (name == "action" && !isOneObject(line)) {
    return formatted("the request line is not one JSON object: write it as %s, on one line",
                     exampleRequestLine().c_str());
  }
  return "the request has no " + quotedName + " member (its name in double quotes): add one such as " + example;
}

std::string whyNoSuchAction(std::string_view value) {
  std::string names;
  for (std::size_t i = 0; i < kActionCount; ++i) {
    names += std::string(i == 0 ? "" : ", ") + actionName(static_cast<Action>(i));
  }
  return "\"action\" is \"" + shown(value) + "\", which is none of " + names + " (written so, in lower case)";
}

}  // namespace kx20::app
