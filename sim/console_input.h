// The simulator's console: command lines from a descriptor (standard input),
// each carried out by a runner and answered with one line on standard output.
// Blank lines are ignored; a line longer than kMaxLine is refused unread. End
// of input ends the commands only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "reader_model.h"

namespace kx20::sim {

class ConsoleInput {
 public:
  using Runner = std::function<ConsoleReply(std::string_view line)>;

  static constexpr std::size_t kMaxLine = 4096;

  ConsoleInput(int fd, Runner runner) : fd_(fd), runner_(std::move(runner)) {}

  // The descriptor to poll, or -1 once the input has ended.
  int pollFd() const { return open_ ? fd_ : -1; }
  // Reads what is waiting and runs every complete line; true when one was quit.
  bool readAndRun();

 private:
  bool takeLines();
  bool runLine(const std::string& line);

  int fd_;
  Runner runner_;
  bool open_ = true;
  bool overlong_ = false;  // the line being read is past kMaxLine: skipped to its end
  std::string partial_;
};

}  // namespace kx20::sim
