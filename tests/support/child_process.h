// Programs that tests run as child processes: either to their end with a given
// input, or beside the test with lines going to and coming from them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace kx20::testsupport {

// How a child's start differs from the test's own: RunOptions().setEnv("A=1").timeout(5s).
class RunOptions {
 public:
  // "NAME=value", added to the test's environment in place of its own NAME.
  RunOptions& setEnv(std::string entry) {
    setEnv_.push_back(std::move(entry));
    return *this;
  }
  // NAME left out of the environment.
  RunOptions& unsetEnv(std::string name) {
    unsetEnv_.push_back(std::move(name));
    return *this;
  }
  // The child starts with no descriptor 0 at all; the input is then not used.
  RunOptions& closeStdin() {
    closeStdin_ = true;
    return *this;
  }
  // The child's standard input is a terminal (a pseudo-terminal's), at which
  // the input is typed once it has started; it stays open until the child ends.
  RunOptions& terminalStdin() {
    terminalStdin_ = true;
    return *this;
  }
  // The child starts with no descriptor 1 at all.
  RunOptions& closeStdout() {
    stdout_ = Stdout::Closed;
    return *this;
  }
  // The child's standard output is a pipe whose reading end is already closed.
  RunOptions& unreadStdout() {
    stdout_ = Stdout::Unread;
    return *this;
  }
  // The child starts with no descriptor 2 at all.
  RunOptions& closeStderr() {
    closeStderr_ = true;
    return *this;
  }
  // Killed when it has not ended by then; 30 s unless set.
  RunOptions& timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
  }

  const std::vector<std::string>& setEntries() const { return setEnv_; }
  const std::vector<std::string>& unsetNames() const { return unsetEnv_; }
  bool stdinClosed() const { return closeStdin_; }
  bool stdinTerminal() const { return terminalStdin_; }
  enum class Stdout { Captured, Closed, Unread };
  Stdout stdoutHandling() const { return stdout_; }
  bool stderrClosed() const { return closeStderr_; }
  std::chrono::milliseconds timeLimit() const { return timeout_; }

 private:
  std::vector<std::string> setEnv_;
  std::vector<std::string> unsetEnv_;
  bool closeStdin_ = false;
  bool terminalStdin_ = false;
  Stdout stdout_ = Stdout::Captured;
  bool closeStderr_ = false;
  std::chrono::milliseconds timeout_ = std::chrono::seconds(30);
};

struct RunResult {
  // 128 + the signal when a signal ended it; -1 when it did not end in time (it has been killed).
  int exitStatus = -1;
  std::string out;
  std::string err;
  // What the run cost, for the benchmarks: from the start to the end, and the
  // child's own user and system time and peak resident set.
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long peakResidentKiB = 0;
};

// Runs argv (argv[0] is the program's path) to its end with input on its
// standard input, and collects both of its outputs.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& input, const RunOptions& options = {});

// The same, started now and finished when the test is ready: meanwhile the
// test may signal it by its PID. Killed by PID if never finished.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, std::string input, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Feeds the input, collects both outputs and waits for the end (within the timeout).
  RunResult finish();

 private:
  pid_t pid_ = -1;
  std::string input_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point deadline_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd terminal_;  // the pseudo-terminal's controlling side, when stdin is one
  bool finished_ = false;
};

// A program running beside the test: lines to its standard input, lines from its
// standard output, standard error into a file. Killed by PID if still running at
// destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& stderrPath);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void writeLine(const std::string& line);
  void closeInput();
  // The next line of its output (without the newline); none on timeout or end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends the signal and waits for the exit; the exit status, or -1 if it did not exit in time.
  int signalAndWait(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffered_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace kx20::testsupport
