// The result lines a host reads from kx20 run against the simulator (on
// Linux), written here from the codes' names rather than by the tool's own
// line builder, so that the tests hold the tool to them.
#pragma once

#include <string>

#include "common/error_code.h"

namespace kx20::testsupport {

inline std::string success(const std::string& device, const std::string& epc, const std::string& suffix = "") {
  return "{\"ok\":true,\"platform\":\"linux\",\"device\":\"" + device + "\",\"epc\":\"" + epc +
         "\",\"readOnly\":false,\"powerControl\":true" + suffix + "}\n";
}

inline std::string failure(ErrorCode code, bool uncertain) {
  return std::string("{\"ok\":false,\"error\":\"") + errorName(code) +
         "\",\"uncertain\":" + (uncertain ? "true" : "false") + "}\n";
}

}  // namespace kx20::testsupport
