#include "app/intake.h"

#include <cstring>

#include "app/request_refusal.h"
#include "app/request_syntax.h"
#include "common/action.h"
#include "common/diagnostics.h"
#include "common/error_code.h"
#include "common/formatted.h"

namespace {

using kx20::app::isValueCharacter;
using kx20::app::isWhiteSpace;

// Every refusal of the intake: the reason on standard error, then the code.
[[noreturn]] void refuse(const std::string& reason) {
  kx20::diagnose("kx20: %s", reason.c_str());
  kx20::fail(kx20::ErrorCode::InvalidRequest);
}

// The intake's one limit on the line's size, in one place for both checks.
[[noreturn]] void refuseTooLong() {
  refuse("the request line is longer than " + std::to_string(kx20::app::kMaxRequestLine) +
         " bytes: send one JSON object with only the members the action reads");
}

// The value of the first well-formed "name": "value" anywhere in the line,
// where a value is a string of letters, digits and underscores. Callers pass
// names of letters only.
std::string field(const std::string& line, const char* name) {
  auto value = kx20::app::memberValue(line, name);
  if (!value) {
    refuse(kx20::app::whyNoField(line, name));
  }
  return std::move(*value);
}

// Where what follows `at` stops being white space.
std::size_t pastWhiteSpace(std::string_view line, std::size_t at) {
  while (at < line.size() && isWhiteSpace(line[at])) {
    ++at;
  }
  return at;
}

}  // namespace

namespace kx20::app {

std::string readRequestLine(std::istream& input) {
  std::string line;
  char c = 0;
  while (line.size() <= kMaxRequestLine && input.get(c) && c != '\n') {
    line.push_back(c);
  }
  if (line.size() > kMaxRequestLine) {
    refuseTooLong();
  }
  return line;
}

macos::Request parseRequest(const std::string& line) {
  if (line.size() > kMaxRequestLine) {
    refuseTooLong();
  }
  if (line.empty()) {
    refuse(formatted("the request line is empty: write one JSON object such as %s and a newline",
                     exampleRequestLine().c_str()));
  }
  macos::Request request;
  request.action = field(line, "action");
  const std::optional<Action> action = actionNamed(request.action);
  if (!action) {
    refuse(whyNoSuchAction(request.action));
  }
  // The fields the action reads, in this order: the first missing one is the failure.
  switch (*action) {
    case Action::Identify:
    case Action::Inventory:
      break;
    case Action::GetPower:
      request.device = field(line, "device");
      break;
    case Action::SetPower:
      request.device = field(line, "device");
      request.power = field(line, "power");
      break;
    case Action::Write:
      request.device = field(line, "device");
      request.expected = field(line, "expected");
      request.epc = field(line, "epc");
      break;
  }
  return request;
}

std::optional<std::string> observedDevice(const std::string& line) {
  if (line.find("\"observePowerOf\"") == std::string::npos) {
    return std::nullopt;
  }
  return field(line, "observePowerOf");
}

// Each piece of the pattern has one way to match where it starts (white space
// is taken whole, since what follows it is none), so the first occurrence of
// the quoted name where the rest follows is the search's leftmost match.
std::optional<std::string> memberValue(std::string_view line, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  for (std::size_t at = line.find(quoted); at != std::string_view::npos; at = line.find(quoted, at + 1)) {
    std::size_t next = pastWhiteSpace(line, at + quoted.size());
    if (next >= line.size() || line[next] != ':') {
      continue;
    }
    next = pastWhiteSpace(line, next + 1);
    if (next >= line.size() || line[next] != '"') {
      continue;
    }
    std::size_t end = next + 1;
    while (end < line.size() && isValueCharacter(line[end])) {
      ++end;
    }
    if (end < line.size() && line[end] == '"') {
      return std::string(line.substr(next + 1, end - next - 1));
    }
  }
  return std::nullopt;
}

bool debugSwitch(int argc, const char* const* argv) { return argc == 2 && std::strcmp(argv[1], "--debug") == 0; }

}  // namespace kx20::app
