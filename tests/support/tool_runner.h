// kx20 run as a host runs it: the request on its standard input, both of its
// outputs collected. For the tests built with the tool's path (KX20_TOOL_PATH).
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

#ifndef KX20_TOOL_PATH
#error "a test that runs kx20 is built with KX20_TOOL_PATH"
#endif

namespace kx20::testsupport {

inline std::vector<std::string> toolCommand(const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{KX20_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// One run to its end.
inline RunResult runTool(const std::string& input, const RunOptions& options = {},
                         const std::vector<std::string>& args = {}) {
  return runProgram(toolCommand(args), input, options);
}

// A run started now, for the test to signal or to finish when it is ready.
inline RunningProgram startTool(const std::string& input, const RunOptions& options = {}) {
  return RunningProgram(toolCommand(), input, options);
}

}  // namespace kx20::testsupport
