// Request lines as a host writes them, for the tests that give one to the tool
// or to its intake: the action by its Action, the other members as raw text,
// so that a test may also write them as no host should.
#pragma once

#include <cstddef>
#include <string>

#include "common/action.h"

namespace kx20::testsupport {

// The action's name in quotes, as a request writes it.
inline std::string quoted(Action action) { return std::string("\"") + actionName(action) + "\""; }

// The action's member: "action" and its name.
inline std::string actionMember(Action action) { return "\"action\":" + quoted(action); }

// A member of a request: "device":"D".
inline std::string member(const std::string& name, const std::string& value) {
  return "\"" + name + "\":\"" + value + "\"";
}

// A request of the action with the members after its own, as written:
// requestLine(Action::SetPower, R"("device":"D","power":"18")").
inline std::string requestLine(Action action, const std::string& members = "") {
  return "{" + actionMember(action) + (members.empty() ? "" : "," + members) + "}";
}

// The line with a member that no action reads before its closing brace, to
// exactly size bytes.
inline std::string padded(const std::string& line, std::size_t size) {
  const std::string open = line.substr(0, line.size() - 1) + ",\"pad\":\"";
  const std::string close = "\"}";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

}  // namespace kx20::testsupport
