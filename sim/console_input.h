// The simulator's console: command lines from a descriptor (standard input),
// each carried out by the reader model and answered with one line on standard
// output. End of input ends the commands only.
#pragma once

#include <string>

#include "reader_model.h"

namespace kx20::sim {

class ConsoleInput {
 public:
  ConsoleInput(int fd, ReaderModel& model) : fd_(fd), model_(model) {}

  // The descriptor to poll, or -1 once the input has ended.
  int pollFd() const { return open_ ? fd_ : -1; }
  // Reads what is waiting and runs every complete line; true when one was quit.
  bool readAndRun();

 private:
  bool runLine(const std::string& line);

  int fd_;
  ReaderModel& model_;
  bool open_ = true;
  std::string partial_;
};

}  // namespace kx20::sim
