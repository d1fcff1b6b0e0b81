/*
 * Starts kx20-sim as a child process in a temporary folder, waits until it reports its folder, and
 * then passes it console commands, reads its log or stops it by signal.
 */
#include "simulator.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kx20::e2e {

using namespace std::chrono_literals;

std::vector<std::string> simulatorCommand(const std::vector<std::string>& options) {
  std::vector<std::string> argv{KX20_SIM_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

Simulator::Simulator(const std::vector<std::string>& options)
    : dir_(temp_.path() + "/devices"), logPath_(temp_.path() + "/sim.log") {
  std::vector<std::string> all{"--dir", dir_};
  all.insert(all.end(), options.begin(), options.end());
  child_ = std::make_unique<testsupport::Child>(simulatorCommand(all), logPath_);
  // The line must name the very folder asked for. Anything else, or silence for 10 s, throws with
  // the log attached.
  const auto line = child_->readLine(10s);
  if (!line || *line != "KX20_SIM_DIR=" + dir_) {
    throw std::runtime_error("kx20-sim did not start: " + line.value_or("(no line)") + " " + log());
  }
}

std::string Simulator::command(const std::string& line) {
  child_->writeLine(line);
  // One answer is read per command, which keeps the two in step; silence becomes a text that
  // matches no expected answer.
  return child_->readLine(5s).value_or("(no answer)");
}

std::string Simulator::log() const {
  std::ifstream file(logPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int Simulator::stop() { return child_->signalAndWait(SIGTERM); }

}  // namespace kx20::e2e
