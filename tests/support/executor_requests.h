// Requests as the intake hands them to the executor, named by their Action.
#pragma once

#include <string>
#include <utility>

#include "common/action.h"
#include "executor/request.h"

namespace kx20::testsupport {

// A request of the action, with the reader's identity and power it names, if any.
inline macos::Request request(Action action, std::string device = "", std::string power = "") {
  return macos::Request{actionName(action), std::move(device), "", "", std::move(power)};
}

}  // namespace kx20::testsupport
