/*
 * Runs a program with its standard streams on two pipes and gathers its cost. The input is written
 * and its write end closed before the fork; the child puts the pipe ends on its standard streams
 * and calls execv, while the parent reaps it with wait4 and then reads the output. The clock spans
 * fork to wait4, leaving out pipe setup and reading.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>

namespace kx20::bench {
namespace {

class Pipe {
 public:
  Pipe() {
    // Copies made by dup2 lack the close-on-exec flag, so the standard streams survive execv while
    // these originals close.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int end) {
    if (fds[end] >= 0) {
      ::close(fds[end]);
      // Marks the end closed, so the destructor cannot close a reused descriptor number.
      fds[end] = -1;
    }
  }
  int fds[2] = {-1, -1};
};

double now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// In the child: wire the pipes to the standard streams and become the program.
[[noreturn]] void becomeChild(const std::vector<std::string>& argv, const Pipe& input, const Pipe& output) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (::dup2(input.readEnd(), STDIN_FILENO) < 0 || ::dup2(output.writeEnd(), STDOUT_FILENO) < 0 || null < 0 ||
      ::dup2(null, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  // execv finds the end of the arguments by this null.
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      throw std::runtime_error("writing the child's input failed");
    }
    // A write may take only part of the bytes; the next one resumes after them.
    done += static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

ChildCost runToEnd(const std::vector<std::string>& argv, const std::string& input) {
  Pipe in;
  Pipe out;
  // The request is far below the pipe's capacity: it is all there before the child starts.
  writeAll(in.writeEnd(), input);
  // Closed before the fork, so the child inherits no write end and sees end of file after the
  // input.
  in.closeWrite();

  ChildCost cost;
  const double start = now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    becomeChild(argv, in, out);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("wait4 failed");
    }
  }
  cost.wallSeconds = now() - start;

  // While the parent held this end open, readAll would never reach end of file.
  out.closeWrite();
  cost.output = readAll(out.readEnd());
  cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  cost.peakResidentKiB = usage.ru_maxrss;
  cost.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return cost;
}

}  // namespace kx20::bench
