/*
 * Starts programs with posix_spawn, moves bytes through pipes or a pseudo-terminal, and collects
 * exit status and resource use. RunningProgram and Child both build their pipes, call spawn and
 * then keep only their own ends, because a leftover copy of a writing end would hide the end of
 * output. RunningProgram works against one deadline fixed at its start: finish() runs exchange,
 * then reap, and kills the child if the time is gone. Child trades single lines and waits when
 * asked. In both, a flag records that the PID is dealt with, so that the destructor does not
 * signal it again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "support/elapsed.h"

extern char** environ;

namespace kx20::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads errno, so call it before anything else can change that value.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A test run without standard streams gets pipes on 0..2; moved up, they cannot
// be overwritten while the child's streams are set up.
UniqueFd aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) {
    return UniqueFd(fd);
  }
  const UniqueFd low(fd);
  // The copy is made before low closes the original on return. A negative fd makes fcntl fail and
  // comes back as an invalid UniqueFd, which callers check.
  return UniqueFd(::fcntl(low.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(systemError("pipe"));
  }
  Pipe pipe{aboveStandardStreams(fds[0]), aboveStandardStreams(fds[1])};
  if (!pipe.read.valid() || !pipe.write.valid()) {
    throw std::runtime_error(systemError("pipe"));
  }
  return pipe;
}

struct Terminal {
  UniqueFd controlling;
  UniqueFd child;  // the side the child gets as a stream
};

// A pseudo-terminal that is no process's controlling terminal.
Terminal makeTerminal() {
  UniqueFd controlling = aboveStandardStreams(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controlling.valid() || ::grantpt(controlling.get()) != 0 || ::unlockpt(controlling.get()) != 0) {
    throw std::runtime_error(systemError("posix_openpt"));
  }
  const char* const name = ::ptsname(controlling.get());
  UniqueFd child = aboveStandardStreams(name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!child.valid()) {
    throw std::runtime_error(systemError("open the pseudo-terminal"));
  }
  return {std::move(controlling), std::move(child)};
}

// The test reads and writes pipes whose other end may go at any time.
void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

// "A=1" gives "A"; an entry without '=' is its own name, as find's npos makes substr take it all.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environmentFor(const RunOptions& options) {
  const auto& added = options.setEntries();
  // Names that are set are dropped from the inherited entries too, since a second "A=..." would
  // leave it to the child which one counts. Unsetting a name does not remove an entry added for it
  // by setEnv.
  std::vector<std::string> dropped = options.unsetNames();
  std::transform(added.begin(), added.end(), std::back_inserter(dropped), nameOf);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (std::find(dropped.begin(), dropped.end(), nameOf(entry)) == dropped.end()) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// The result points into the strings and ends with the null that argv and envp need. The strings
// must outlive it unchanged, which is why spawn holds its own copies.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

// Descriptors to become the child's standard streams; a negative one is closed in the child.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(const Streams& streams) {
    posix_spawn_file_actions_init(&actions_);
    if (streams.in >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, streams.in, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addclose(&actions_, STDIN_FILENO);
    }
    if (streams.out >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, streams.out, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addclose(&actions_, STDOUT_FILENO);
    }
    if (streams.err >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, streams.err, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addclose(&actions_, STDERR_FILENO);
    }
    // The child meets a closed pipe as a program started by a host would.
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, and ignoreBrokenPipes has set that in the test
    // process. This set takes effect only through the POSIX_SPAWN_SETSIGDEF flag below.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const Streams& streams) {
  const SpawnSetup setup(streams);
  const auto args = pointers(argv);
  const auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], setup.actions(), setup.attributes(), args.data(), envp.data());
  if (rc != 0) {
    // posix_spawn returns its error number, while systemError reads errno.
    errno = rc;
    throw std::runtime_error(systemError("spawn " + argv[0]));
  }
  return pid;
}

// Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Never negative, as a negative timeout would make poll wait without limit. Rounded down: 0.9 ms
// left counts as 0.
std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

struct Ended {
  int exitStatus = -1;
  rusage usage{};
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Sleeps until the child may have ended: its pidfd polls readable the moment
// it does (so that a benchmark sees its end at once); short steps without one.
void awaitEnd(const UniqueFd& ended, Clock::time_point deadline) {
  if (ended.valid()) {
    pollfd fd{ended.get(), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min(timeLeft(deadline), 1000ms).count()));
  } else {
    std::this_thread::sleep_for(1ms);
  }
}

// How the child ended, once it has within the timeout; none otherwise.
std::optional<Ended> reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Where the system call fails, the descriptor is invalid and awaitEnd falls back to short
  // sleeps.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    int status = 0;
    Ended end;
    // Asked before the deadline is checked, so a child that has already ended is collected even
    // with a timeout of 0. A result of 0 means it still runs. Success frees the PID, so callers
    // must not signal or wait for it afterwards.
    const pid_t done = ::wait4(pid, &status, WNOHANG, &end.usage);
    if (done == pid) {
      end.exitStatus = exitStatusOf(status);
      return end;
    }
    if (done < 0 || Clock::now() >= deadline) {
      return std::nullopt;
    }
    awaitEnd(ended, deadline);
  }
}

// The PID must not have been reaped yet. Waiting without WNOHANG leaves no zombie behind.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Appends what the output has; closes it at its end.
void drain(UniqueFd& output, std::string& sink) {
  char buffer[4096];
  // One read per call, made after poll has reported the descriptor, so it does not block; poll
  // reports any remainder again.
  const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    output.reset();
  }
}

// Writes what the input takes now; closes it once all is written or the child stopped reading.
void feed(UniqueFd& input, std::string_view& pending) {
  // May take only a part: of 100000 bytes with 65536 taken, 34464 stay pending and the input stays
  // open. With SIGPIPE ignored, a vanished reader shows up as an error here instead of ending the
  // test.
  const ssize_t n = ::write(input.get(), pending.data(), pending.size());
  if (n > 0) {
    pending.remove_prefix(static_cast<std::size_t>(n));
  }
  if (pending.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    input.reset();
  }
}

// Feeds the input and collects both outputs until the child closes its outputs
// or the deadline passes. Input of any size: it is written as the child reads.
void exchange(UniqueFd input, std::string_view pending, UniqueFd out, UniqueFd err, RunResult& result,
              Clock::time_point deadline) {
  if (pending.empty()) {
    input.reset();
  } else if (input.valid()) {
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
  }
  // Input and outputs share one loop because a child blocked on a full output pipe would not read
  // its input. Input still unsent when both outputs have ended is given up, and its descriptor
  // closes on return.
  while ((out.valid() || err.valid()) && Clock::now() < deadline) {
    // poll skips the closed ones (-1).
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {input.get(), POLLOUT, 0}};
    // One more than the rounded-down time, so the last fraction of a millisecond is slept through
    // and not spun away.
    if (::poll(fds, 3, static_cast<int>(timeLeft(deadline).count()) + 1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    // Any event counts, not just POLLIN: a hang-up or error must reach the read, which then closes
    // the descriptor.
    if (fds[0].revents != 0) {
      drain(out, result.out);
    }
    if (fds[1].revents != 0) {
      drain(err, result.err);
    }
    if (fds[2].revents != 0) {
      feed(input, pending);
    }
  }
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, std::string input, const RunOptions& options)
    : input_(std::move(input)), started_(Clock::now()), deadline_(started_ + options.timeLimit()) {
  ignoreBrokenPipes();
  Pipe in = makePipe();
  Pipe out = makePipe();
  Pipe err = makePipe();
  using Stdout = RunOptions::Stdout;
  if (options.stdoutHandling() == Stdout::Unread) {
    // Closed before the spawn, so that even the child's first write finds no reader.
    out.read.reset();
  }
  Terminal terminal;
  if (options.stdinTerminal()) {
    terminal = makeTerminal();
  }
  const Streams streams{options.stdinClosed()    ? -1
                        : terminal.child.valid() ? terminal.child.get()
                                                 : in.read.get(),
                        options.stdoutHandling() == Stdout::Closed ? -1 : out.write.get(),
                        options.stderrClosed() ? -1 : err.write.get()};
  pid_ = spawn(argv, environmentFor(options), streams);
  // While the test held these writing ends, exchange would see no end of output. For a closed
  // stdout or stderr this drops the last writer, so that pipe ends at once.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (options.stdinClosed()) {
    in.write.reset();
  }
  stdin_ = std::move(in.write);
  stdout_ = std::move(out.read);
  stderr_ = std::move(err.read);
  if (terminal.controlling.valid()) {
    // Typed as a person would, and small enough for the terminal to take at once.
    terminal.child.reset();
    stdin_.reset();
    // Kept as a member because closing this side would hang up the child's terminal. With input_
    // cleared below, finish() has nothing left to feed.
    terminal_ = std::move(terminal.controlling);
    if (::write(terminal_.get(), input_.data(), input_.size()) != static_cast<ssize_t>(input_.size())) {
      throw std::runtime_error(systemError("type at the pseudo-terminal"));
    }
    input_.clear();
  }
  // What the pipe takes now reaches the child at once; finish() feeds the rest.
  if (stdin_.valid() && !input_.empty()) {
    ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
    std::string_view pending = input_;
    feed(stdin_, pending);
    // feed has shortened the view from the front: with 10 bytes held and 6 pending, the first 4
    // are erased.
    input_.erase(0, input_.size() - pending.size());
  }
}

RunningProgram::~RunningProgram() {
  if (!finished_) {
    killAndReap(pid_);
  }
}

RunResult RunningProgram::finish() {
  RunResult result;
  if (finished_) {
    return result;
  }
  // From here this call reaps or kills the child itself, so the destructor must leave the PID
  // alone. A second call returns a default result, with exit status -1.
  finished_ = true;
  if (input_.empty()) {
    stdin_.reset();
  }
  exchange(std::move(stdin_), input_, std::move(stdout_), std::move(stderr_), result, deadline_);
  // Only what exchange left of the time limit, which counts from the start of the program and not
  // from this call.
  const auto ended = reap(pid_, timeLeft(deadline_));
  result.wallSeconds = secondsSince(started_);
  if (ended) {
    result.exitStatus = ended->exitStatus;
    result.cpuSeconds = seconds(ended->usage.ru_utime) + seconds(ended->usage.ru_stime);
    result.peakResidentKiB = ended->usage.ru_maxrss;
  } else {
    // The result keeps the output collected so far and the wall time, with exit status -1 and no
    // CPU or memory figures.
    killAndReap(pid_);
  }
  return result;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input, const RunOptions& options) {
  return RunningProgram(argv, input, options).finish();
}

Child::Child(const std::vector<std::string>& argv, const std::string& stderrPath) {
  ignoreBrokenPipes();
  Pipe in = makePipe();
  Pipe out = makePipe();
  const UniqueFd err(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err.valid()) {
    throw std::runtime_error(systemError("open " + stderrPath));
  }
  pid_ = spawn(argv, environmentFor(RunOptions()), {in.read.get(), out.write.get(), err.get()});
  // The child's ends of both pipes close when the locals go out of scope here, so readLine can see
  // the end of output.
  input_ = std::move(in.write);
  output_ = std::move(out.read);
}

Child::~Child() {
  closeInput();
  output_.reset();
  // A child that ended without being waited for is still a zombie holding its PID, so the kill
  // cannot hit another process and the wait collects it.
  if (!exited_) {
    killAndReap(pid_);
  }
}

void Child::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  // Blocks while the pipe is full. A failure, such as the child having gone, is not reported.
  [[maybe_unused]] const auto written = ::write(input_.get(), text.data(), text.size());
}

void Child::closeInput() { input_.reset(); }

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto newline = buffered_.find('\n');
    // Buffered text comes first, as one read may bring several lines: "a\nb\nc" gives "a", then
    // "b", while "c" waits for its newline. If the output ends there, "c" is not returned.
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left = timeLeft(deadline);
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fd{output_.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      // A timeout or an interrupted poll goes back to the deadline check, which decides.
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n <= 0) {
      return std::nullopt;
    }
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

int Child::signalAndWait(int signal, std::chrono::milliseconds timeout) {
  // Once reaped, the PID may belong to another process.
  if (!exited_) {
    ::kill(pid_, signal);
  }
  return waitExit(timeout);
}

int Child::waitExit(std::chrono::milliseconds timeout) {
  if (!exited_) {
    // On a timeout the child runs on and the call may be repeated. After success the stored status
    // answers later calls, as a child can be reaped only once.
    const auto ended = reap(pid_, timeout);
    if (!ended) {
      return -1;
    }
    exited_ = true;
    status_ = ended->exitStatus;
  }
  return status_;
}

}  // namespace kx20::testsupport
