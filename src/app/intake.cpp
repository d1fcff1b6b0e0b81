#include "app/intake.h"

#include <cstring>
#include <regex>

#include "executor/actions.h"
#include "protocol/failure.h"

namespace {

// The value of the first well-formed "name": "value" anywhere in the line,
// where a value is a string of letters, digits and underscores. The name is
// inserted as is: callers pass letters only.
std::string field(const std::string& line, const char* name) {
  const std::regex pattern(std::string("\\\"") + name + "\\\"\\s*:\\s*\\\"([a-zA-Z0-9_]*)\\\"");
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) {
    kx20::fail("invalid_request");
  }
  return match[1].str();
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
    fail("invalid_request");
  }
  return line;
}

macos::Request parseRequest(const std::string& line) {
  if (line.size() > kMaxRequestLine) {
    fail("invalid_request");
  }
  macos::Request request;
  request.action = field(line, "action");
  if (!macos::isKnownAction(request.action)) {
    fail("invalid_request");
  }
  const std::string& action = request.action;
  if (action == "write" || action == "get_power" || action == "set_power") {
    request.device = field(line, "device");
  }
  if (action == "set_power") {
    request.power = field(line, "power");
  }
  if (action == "write") {
    request.expected = field(line, "expected");
    request.epc = field(line, "epc");
  }
  return request;
}

std::optional<std::string> observedDevice(const std::string& line) {
  if (line.find("\"observePowerOf\"") == std::string::npos) {
    return std::nullopt;
  }
  return field(line, "observePowerOf");
}

bool debugSwitch(int argc, const char* const* argv) { return argc == 2 && std::strcmp(argv[1], "--debug") == 0; }

}  // namespace kx20::app
