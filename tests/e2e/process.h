// Child processes and temporary directories for tests that run the programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kx20::e2e {

using namespace std::chrono_literals;

// A new directory under the system's temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int exitStatus = -1;  // -1 when it did not exit on its own in time (it has been killed)
  std::string out;
  std::string err;
};

// Runs argv to its end with input on its standard input and extraEnv ("NAME=value")
// added to the environment; kills it after the timeout.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& extraEnv = {}, std::chrono::milliseconds timeout = 30s);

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
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 5s);
  // Sends the signal and waits for the exit; the exit status, or -1 if it did not exit in time.
  int signalAndWait(int signal, std::chrono::milliseconds timeout = 5s);
  int waitExit(std::chrono::milliseconds timeout = 5s);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace kx20::e2e
