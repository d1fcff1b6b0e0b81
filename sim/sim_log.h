// The simulator's one way to speak on standard error: one line at a time,
// written whole, its name first, so that its lines never mingle with a tool's
// sharing the terminal or the log. Its errors are always said; what the reader
// does only with --verbose. Tests hand it a stream of their own.
#pragma once

#include <ostream>
#include <string_view>

namespace kx20::sim {

class SimLog {
 public:
  // Lines go to out; with none, nothing is said.
  explicit SimLog(std::ostream* out = nullptr) : out_(out) {}
  // The process's standard error.
  static SimLog standardError();
  // Standard error when on, else nothing.
  static SimLog standardErrorIf(bool on) { return on ? standardError() : SimLog(); }

  // Writes "kx20-sim: " and the line.
  void say(std::string_view line) const;

 private:
  std::ostream* out_;
};

}  // namespace kx20::sim
