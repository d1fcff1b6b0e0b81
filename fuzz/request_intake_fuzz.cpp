// Any bytes on standard input, through the intake: the line read from them is
// either refused with "invalid_request" or becomes a Request of known shape,
// and every member is found where the request's pattern, searched as a
// regular expression in the ECMAScript grammar, finds it. Any other
// exception escapes and is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/intake.h"
#include "check.h"
#include "common/action.h"
#include "common/error_code.h"

namespace {

bool isValueText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isRefusal(const std::runtime_error& error) { return kx20::errorCodeOf(error) == kx20::ErrorCode::InvalidRequest; }

// A member the action does not read stays empty; one it reads was found in the line.
void checkMember(const std::string& value, bool read, const std::string& line, const char* quotedName) {
  check(isValueText(value), "members are letters, digits and underscores");
  check(read || value.empty(), "members the action does not read stay empty");
  check(!read || line.find(quotedName) != std::string::npos, "a member read is named in the line");
}

void checkRequest(const kx20::macos::Request& request, const std::string& line) {
  const std::optional<kx20::Action> action = kx20::actionNamed(request.action);
  check(action.has_value(), "action is one of the actions");
  const bool write = action == kx20::Action::Write;
  const bool power = action == kx20::Action::GetPower || action == kx20::Action::SetPower;
  checkMember(request.device, write || power, line, "\"device\"");
  checkMember(request.expected, write, line, "\"expected\"");
  checkMember(request.epc, write, line, "\"epc\"");
  checkMember(request.power, action == kx20::Action::SetPower, line, "\"power\"");
}

// The pattern the intake's search stands for, compiled once per name.
void checkMembersAsThePatternFindsThem(const std::string& line) {
  static const std::vector<std::pair<std::string, std::regex>> kPatterns = [] {
    std::vector<std::pair<std::string, std::regex>> patterns;
    for (const char* name : {"action", "device", "expected", "epc", "power", "observePowerOf"}) {
      patterns.emplace_back(name, std::regex("\\\"" + std::string(name) + "\\\"\\s*:\\s*\\\"([a-zA-Z0-9_]*)\\\""));
    }
    return patterns;
  }();
  for (const auto& [name, pattern] : kPatterns) {
    std::smatch match;
    const std::optional<std::string> byPattern =
        std::regex_search(line, match, pattern) ? std::optional(match[1].str()) : std::nullopt;
    check(kx20::app::memberValue(line, name) == byPattern, "a member is found where the pattern finds it");
  }
}

void checkObservation(const std::string& line) {
  try {
    const auto observed = kx20::app::observedDevice(line);
    check(!observed || isValueText(*observed), "an observed reader is letters, digits and underscores");
    check(observed || line.find("\"observePowerOf\"") == std::string::npos, "a named observation is not dropped");
  } catch (const std::runtime_error& error) {
    check(isRefusal(error), "the observation fails only with invalid_request");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(input);
  std::string line;
  try {
    line = kx20::app::readRequestLine(stream);
  } catch (const std::runtime_error& error) {
    check(isRefusal(error), "reading fails only with invalid_request");
    check(std::min(input.find('\n'), input.size()) > kx20::app::kMaxRequestLine, "only an overlong line is refused");
    return 0;
  }
  check(line.size() <= kx20::app::kMaxRequestLine, "a line read is at most 1024 bytes");
  check(input.compare(0, line.size(), line) == 0 && line.find('\n') == std::string::npos,
        "the line is the input up to its first newline");

  try {
    checkRequest(kx20::app::parseRequest(line), line);
  } catch (const std::runtime_error& error) {
    check(isRefusal(error), "parsing fails only with invalid_request");
  }
  checkObservation(line);
  checkMembersAsThePatternFindsThem(line);
  return 0;
}
