// The simulator's console: command lines from a descriptor (standard input),
// each carried out by a runner and answered with one line on another
// (standard output). Blank lines are ignored; a line longer than kMaxLine is
// refused unread. End of input ends the commands only.
//
// The answers never hold the device up: they are written only as far as the
// output takes them without waiting, and while more than kMaxUnsent bytes of
// them wait, no further command is read, so a host that does not read the
// answers stops its own commands, not the reader.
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
  static constexpr std::size_t kMaxUnsent = 65536;

  ConsoleInput(int in, int out, Runner runner) : in_(in), out_(out), runner_(std::move(runner)) {}

  // The descriptor to poll for commands, or -1 once the input has ended or
  // while too many answers wait.
  int pollFd() const { return open_ && unsent_.size() <= kMaxUnsent ? in_ : -1; }
  // The descriptor to poll for room for the answers, or -1 when none waits.
  int outputPollFd() const { return unsent_.empty() ? -1 : out_; }
  // Reads what is waiting and runs every complete line; true when one was quit.
  bool readAndRun();
  // Writes what the output takes now of the answers waiting.
  void flush();
  // At the end: the answers still waiting, as far as the output takes them within `patience` ms.
  void finish(int patience);
  std::size_t unsent() const { return unsent_.size(); }

 private:
  bool takeLines();
  bool runLine(const std::string& line);
  void answer(const std::string& line);
  void refuseOverlong();

  int in_;
  int out_;
  Runner runner_;
  bool open_ = true;
  bool overlong_ = false;  // the line being read is past kMaxLine: skipped to its end
  std::string partial_;
  std::string unsent_;
};

}  // namespace kx20::sim
