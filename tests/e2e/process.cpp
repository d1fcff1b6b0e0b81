/*
 * Starts programs with pipes in place of their standard streams and collects what they write. A
 * run to completion feeds its input once and gathers both outputs until they close or time runs
 * out; a long-lived child instead trades single lines over its pipes while its standard error goes
 * to a file. Both paths start through the same spawn helper and end by reaping the process, with
 * SIGKILL when it has not exited by itself. Failed setup throws with the errno text, while a
 * timeout is reported in the returned value.
 */
#include "process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kx20::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of spawned programs. If a child inherited
  // the write end of its own input, it would never see end of file there.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(systemError("pipe"));
  }
  return {fds[0], fds[1]};
}

// The result points into the given strings, so they must outlive it unchanged; the closing null is
// what exec expects at the end of argv and the environment.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra) {
      // The name is compared with its '=' included, so an extra "TMP=/x" replaces an inherited
      // "TMP=/tmp" but leaves "TMPDIR=/tmp" alone.
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
    }
    if (!replaced) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// stdin, stdout and stderr of the child; -1 leaves the test's own.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on 0, 1 or 2 does not carry close-on-exec, so it alone survives into the
  // program.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<std::string> env = environmentWith(extraEnv);
  const auto args = pointers(argv);
  const auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number and need not set errno, which systemError reads.
    errno = rc;
    throw std::runtime_error(systemError("spawn " + argv[0]));
  }
  return pid;
}

// A death by signal is given as a shell gives it: SIGKILL, 9, becomes 137.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The exit status once the child has ended within the timeout; none otherwise.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // Polled before the deadline is checked, so even a zero timeout picks up a child that has
    // already ended.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return exitStatusOf(status);
    }
    if (done < 0 || Clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kx20-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(systemError("mkdtemp"));
  }
  path_ = pattern;
}

// Depth first, since a directory must be empty before it can be removed; symbolic links are
// removed themselves, not followed.
TempDir::~TempDir() { ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& extraEnv, std::chrono::milliseconds timeout) {
  const Pipe in = makePipe();
  const Pipe out = makePipe();
  const Pipe err = makePipe();
  const pid_t pid = spawn(argv, extraEnv, in.read, out.write, err.write);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  // The input is small: it fits the pipe, so it can be written before reading.
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const auto written = ::write(in.write, input.data(), input.size());
  ::close(in.write);

  RunResult result;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = Clock::now() + timeout;
  int open = 2;
  while (open > 0 && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The count is rounded down, so with 0.4 ms left it is 0; the added millisecond makes poll
    // wait rather than spin. Both outputs are watched together, as a child blocked on one full
    // pipe would never finish the other.
    if (::poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) {
      ::close(fd.fd);
    }
  }
  const auto status = reap(pid, std::max(std::chrono::milliseconds(0),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
  if (status) {
    result.exitStatus = *status;
  } else {
    killAndReap(pid);
  }
  return result;
}

Child::Child(const std::vector<std::string>& argv, const std::string& stderrPath) {
  const Pipe in = makePipe();
  const Pipe out = makePipe();
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) {
    throw std::runtime_error(systemError("open " + stderrPath));
  }
  pid_ = spawn(argv, {}, in.read, out.write, err);
  ::close(in.read);
  ::close(out.write);
  ::close(err);
  input_ = in.write;
  output_ = out.read;
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  closeInput();
  if (output_ >= 0) {
    ::close(output_);
  }
  // Once reaped, the PID may belong to another process, so it is signalled only while the exit is
  // still uncollected.
  if (!exited_) {
    killAndReap(pid_);
  }
}

void Child::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(input_, text.data(), text.size());
}

void Child::closeInput() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
}

// One read may bring several lines: from "a\nb\nc" this call returns "a", the next "b", and "c"
// stays buffered until its newline comes. An unfinished last line is not returned at end of
// output.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      return std::nullopt;
    }
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

int Child::signalAndWait(int signal, std::chrono::milliseconds timeout) {
  if (!exited_) {
    ::kill(pid_, signal);
  }
  return waitExit(timeout);
}

// The status is kept after the first successful wait, because a process can be reaped only once;
// later calls return the same value. After a timeout, it can be called again.
int Child::waitExit(std::chrono::milliseconds timeout) {
  if (!exited_) {
    const auto status = reap(pid_, timeout);
    if (!status) {
      return -1;
    }
    exited_ = true;
    status_ = *status;
  }
  return status_;
}

}  // namespace kx20::e2e
