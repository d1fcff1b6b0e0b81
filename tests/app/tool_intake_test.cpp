// The tool itself, run as a child process with no reader attached: a request
// that passes the intake ends in "disconnected", one refused there in
// "invalid_request", and nothing else appears on either output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);

// An empty directory of virtual devices, so that no reader can be found.
class EmptyDeviceDir {
 public:
  EmptyDeviceDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx20-intake-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~EmptyDeviceDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  EmptyDeviceDir(const EmptyDeviceDir&) = delete;
  EmptyDeviceDir& operator=(const EmptyDeviceDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the tool did not exit by itself in time
};

enum class Stdin { Given, Closed };

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return;  // the tool stopped reading, which is its right
    }
    done += static_cast<std::size_t>(n);
  }
}

// Both outputs until the tool closes them or the time is up.
bool collect(int outFd, int errFd, Outcome& outcome) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  return true;
}

Outcome runTool(const std::string& input, const std::vector<std::string>& args = {}, Stdin stdinMode = Stdin::Given) {
  const EmptyDeviceDir dir;
  EXPECT_FALSE(dir.path().empty());

  std::vector<std::string> env{"KX20_SIM_DIR=" + dir.path()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KX20_SIM_DIR=", 13) != 0) {
      env.emplace_back(*entry);
    }
  }
  std::vector<std::string> argv{KX20_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> envPointers;
  std::vector<char*> argvPointers;
  for (std::string& e : env) envPointers.push_back(e.data());
  for (std::string& a : argv) argvPointers.push_back(a.data());
  envPointers.push_back(nullptr);
  argvPointers.push_back(nullptr);

  Pipe in;
  Pipe out;
  Pipe err;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (stdinMode == Stdin::Closed) {
      close(0);
    } else {
      dup2(in.read.get(), 0);
    }
    dup2(out.write.get(), 1);
    dup2(err.write.get(), 2);
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  Outcome outcome;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return outcome;
  }
  in.read.reset();
  out.write.reset();
  err.write.reset();
  writeAll(in.write.get(), input);
  in.write.reset();

  const bool finished = collect(out.read.get(), err.read.get(), outcome);
  if (!finished) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (finished && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  return outcome;
}

class ToolIntake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  static void TearDownTestSuite() { signal(SIGPIPE, SIG_DFL); }
};

const std::string kDisconnected = "{\"ok\":false,\"error\":\"disconnected\",\"uncertain\":false}\n";
const std::string kRefused = "{\"ok\":false,\"error\":\"invalid_request\",\"uncertain\":false}\n";

std::string padded(const std::string& head, std::size_t size) {
  const std::string open = head + ",\"pad\":\"";
  return open + std::string(size - open.size() - 2, 'x') + "\"}";
}

template <std::size_t N>
std::string withNul(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string expected;
};

class ToolIntakeTable : public ToolIntake, public ::testing::WithParamInterface<Case> {};

TEST_P(ToolIntakeTable, OneErrorLineOnStdoutNothingOnStderr) {
  const Outcome outcome = runTool(GetParam().input);
  EXPECT_EQ(outcome.out, GetParam().expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
}

const std::string kIdentify = R"({"action":"identify"})";

INSTANTIATE_TEST_SUITE_P(
    Requests, ToolIntakeTable,
    ::testing::Values(
        Case{"Identify", kIdentify + "\n", kDisconnected}, Case{"WithoutNewline", kIdentify, kDisconnected},
        Case{"EmptyInput", "", kRefused}, Case{"EmptyFirstLine", "\n" + kIdentify + "\n", kRefused},
        Case{"SecondLineIgnored", R"({"action":"Identify"})" "\n" + kIdentify + "\n", kRefused},
        Case{"InvalidSecondLineIgnored", kIdentify + "\n{\"action\":\n", kDisconnected},
        Case{"Exactly1024", padded(R"({"action":"inventory")", 1024) + "\n", kDisconnected},
        Case{"Bytes1025", padded(R"({"action":"inventory")", 1025) + "\n", kRefused},
        Case{"CarriageReturnWithin1024", padded(kIdentify.substr(0, kIdentify.size() - 1), 1023) + "\r\n",
             kDisconnected},
        Case{"CarriageReturnPast1024", padded(kIdentify.substr(0, kIdentify.size() - 1), 1024) + "\r\n", kRefused},
        Case{"HugeLineIsNotWaitedFor", std::string(1 << 20, 'a'), kRefused},
        Case{"SpacesAroundColon", "{\"action\" : \"get_power\", \"device\" :\"\"}\n", kDisconnected},
        Case{"ActionInCapitals", R"({"action":"IDENTIFY"})" "\n", kRefused},
        Case{"ActionWithHyphen", R"({"action":"get-power","device":"D"})" "\n", kRefused},
        Case{"WriteWithBadEpcNeedsTheReaderFirst",
             R"({"action":"write","device":"x","expected":"y","epc":"z"})" "\n", kDisconnected},
        Case{"WriteWithoutEpc", R"({"action":"write","device":"x","expected":"y"})" "\n", kRefused},
        Case{"PowerAsNumber", R"({"action":"set_power","device":"D","power":18})" "\n", kRefused},
        Case{"PowerAsString", R"({"action":"set_power","device":"D","power":"18"})" "\n", kDisconnected},
        Case{"MalformedObservationNeedsTheReaderFirst",
             R"({"action":"identify","observePowerOf":12})" "\n", kDisconnected},
        Case{"NonJsonBytes", withNul("\x00\xFF\"action\":\"inventory\"\x01\n"), kDisconnected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolIntake, ArgumentsAreNeverRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--debug"}, {"--DEBUG"}, {"--debug=1"}, {"--debug", "extra"}, {"anything"}}) {
    const Outcome outcome = runTool(kIdentify + "\n", args);
    EXPECT_EQ(outcome.out, kDisconnected) << args.front();
    EXPECT_EQ(outcome.err, "") << args.front();
    EXPECT_EQ(outcome.status, 1) << args.front();
  }
}

TEST_F(ToolIntake, ClosedStdinIsAnEmptyRequest) {
  const Outcome outcome = runTool("", {}, Stdin::Closed);
  EXPECT_EQ(outcome.out, kRefused);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
