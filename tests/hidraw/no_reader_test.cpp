// The tool on a machine without a reader: with no virtual devices asked for, it
// looks at the kernel's hidraw devices and finds nothing to talk to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/hidraw_source.h"

namespace kx20::platform {
namespace {

class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps the tool from inheriting these descriptors; the copies dup2 makes lack
    // the flag, so of the pipes only its standard input and output survive. Otherwise the tool
    // would hold its own input's write end open and never see the end of it.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) ends = {-1, -1};
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool valid() const { return ends[0] >= 0; }
  int readEnd() const { return ends[0]; }
  int writeEnd() const { return ends[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int index) {
    if (ends[index] >= 0) ::close(ends[index]);
    // The -1 makes a later close do nothing, as the destructor closes both ends again after
    // runToolWithoutSimulator has closed some by hand.
    ends[index] = -1;
  }

  std::array<int, 2> ends{-1, -1};
};

struct ToolRun {
  std::string output;
  int exitStatus = -1;
};

// Runs the tool with the request on its standard input and KX20_SIM_DIR removed from its environment.
ToolRun runToolWithoutSimulator(const std::string& request) {
  Pipe input;
  Pipe output;
  if (!input.valid() || !output.valid()) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  // If execl fails, _exit ends the child with 127 at once, so it does not run on into the parent's
  // test code.
  if (child == 0) {
    ::dup2(input.readEnd(), STDIN_FILENO);
    ::dup2(output.writeEnd(), STDOUT_FILENO);
    ::unsetenv("KX20_SIM_DIR");
    ::execl(KX20_TOOL_PATH, KX20_TOOL_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  input.closeRead();
  // read reports the end of the output only when no write end is left open, so the parent must
  // give up its own.
  output.closeWrite();
  [[maybe_unused]] const auto written = ::write(input.writeEnd(), request.data(), request.size());
  input.closeWrite();

  ToolRun run;
  constexpr int kGenerousTimeoutMs = 30000;
  pollfd readable{output.readEnd(), POLLIN, 0};
  // The timeout counts anew for each wait, so it limits silence and not the whole run.
  while (::poll(&readable, 1, kGenerousTimeoutMs) > 0) {
    char chunk[256];
    const auto got = ::read(output.readEnd(), chunk, sizeof chunk);
    if (got <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(got));
  }
  // When the WNOHANG call already reaps the child, the second waitpid fails and leaves status as
  // the first one set it.
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) == 0) ::kill(child, SIGKILL);  // hung: end it, the check below fails
  ::waitpid(child, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool readerAttached() {
  for (const auto& device : HidrawSource("/sys", "/dev").enumerate()) {
    const auto& properties = device->properties();
    const auto vendor = properties.find(kIOHIDVendorIDKey);
    const auto product = properties.find(kIOHIDProductIDKey);
    if (vendor != properties.end() && product != properties.end() &&
        vendor->second == PropertyValue{0x1A86} && product->second == PropertyValue{0xE010}) {
      return true;
    }
  }
  return false;
}

TEST(ToolWithoutReader, ReportsDisconnected) {
  // With a reader attached the tool could find it, and the answer need no longer be disconnected.
  if (readerAttached()) GTEST_SKIP() << "a reader is attached to this machine";
  const auto run = runToolWithoutSimulator("{\"action\":\"identify\"}\n");
  EXPECT_EQ(run.output, "{\"ok\":false,\"error\":\"disconnected\",\"uncertain\":false}\n");
  EXPECT_EQ(run.exitStatus, 1);
}

}  // namespace
}  // namespace kx20::platform
