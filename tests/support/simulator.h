// A kx20-sim of this build run by a test or a benchmark: in a temporary
// directory of its own, with its console on a pipe and its log in a file.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kx20::testsupport {

// The reader's true state, as the simulator's console tells it.
struct SimState {
  int mode = -1;
  int power = -1;
  std::string tag;  // the EPC in hexadecimal, or "none"
  bool operator==(const SimState&) const = default;
};
void PrintTo(const SimState& state, std::ostream* os);

class Simulator {
 public:
  // Starts kx20-sim --dir TEMP/devices with the options and waits for its
  // KX20_SIM_DIR= line; throws if it does not come.
  explicit Simulator(const std::vector<std::string>& options = {});
  // Another reader in the device folder of `beside` (options should give it a --name of its own).
  Simulator(const Simulator& beside, const std::vector<std::string>& options);

  const std::string& dir() const { return dir_; }
  // A write journal of the simulator's own (KX20_STATE_DIR), so that runs never share one.
  std::string stateDir() const { return temp_.path() + "/state"; }
  // Runs one console command and returns its answer line ("ok", "error: ...").
  std::string command(const std::string& line);
  // The console command state, read; a state of -1s when it does not answer so.
  SimState state();
  // What it has written on standard error so far.
  std::string log() const;
  // How many times its log holds the text so far.
  int logCount(const std::string& text) const;
  // Waits until its log holds the text (--verbose logs commands) `times` times;
  // false when the time ran out.
  bool awaitLog(const std::string& text, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // SIGTERM, then its exit status.
  int stop();
  Child& process() { return *child_; }

 private:
  void start(const std::vector<std::string>& options);

  TempDir temp_;
  std::string dir_;
  std::string logPath_;
  std::unique_ptr<Child> child_;
};

// The exact argument list of the simulator binary under test.
std::vector<std::string> simulatorCommand(const std::vector<std::string>& options);

}  // namespace kx20::testsupport
