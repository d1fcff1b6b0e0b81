// Running one program to its end and measuring what it cost: wall time around
// fork and wait4, and the child's own CPU time and peak resident set.
#pragma once

#include <string>
#include <vector>

namespace kx20::bench {

struct ChildCost {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system of the child
  long peakResidentKiB = 0;
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string output;   // what it wrote to standard output
};

// Runs argv[0] with the other arguments, input on its standard input and its
// standard error discarded; returns when it has ended.
ChildCost runToEnd(const std::vector<std::string>& argv, const std::string& input);

}  // namespace kx20::bench
