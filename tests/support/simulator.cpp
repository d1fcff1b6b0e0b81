/*
 * Runs the simulator as a child process, with console answers read line by line from a pipe and
 * the log read from its file anew for each question. Both constructors end in start(), which
 * consumes the first console line, so that the lines after it answer the commands written.
 */
#include "support/simulator.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "support/eventually.h"
#include "support/files.h"

namespace kx20::testsupport {

using namespace std::chrono_literals;

std::vector<std::string> simulatorCommand(const std::vector<std::string>& options) {
  std::vector<std::string> argv{KX20_SIM_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

Simulator::Simulator(const std::vector<std::string>& options)
    : dir_(temp_.path() + "/devices"), logPath_(temp_.path() + "/sim.log") {
  start(options);
}

// Shares only the device folder, which `beside` owns and removes, so `beside` must outlive this
// one.
Simulator::Simulator(const Simulator& beside, const std::vector<std::string>& options)
    : dir_(beside.dir_), logPath_(temp_.path() + "/sim.log") {
  start(options);
}

void Simulator::start(const std::vector<std::string>& options) {
  std::vector<std::string> all{"--dir", dir_};
  all.insert(all.end(), options.begin(), options.end());
  child_ = std::make_unique<Child>(simulatorCommand(all), logPath_);
  const auto line = child_->readLine(10s);
  if (!line || *line != "KX20_SIM_DIR=" + dir_) {
    throw std::runtime_error("kx20-sim did not start: " + line.value_or("(no line)") + " " + log());
  }
}

std::string Simulator::command(const std::string& line) {
  child_->writeLine(line);
  return child_->readLine(5s).value_or("(no answer)");
}

void PrintTo(const SimState& state, std::ostream* os) {
  *os << "mode=" << state.mode << " power=" << state.power << " tag=" << state.tag;
}

SimState Simulator::state() {
  std::istringstream reply(command("state"));
  std::string ok;
  std::string mode;
  std::string power;
  std::string tag;
  SimState state;
  // Fields are set only when all four words fit: "ok mode=1 power=18 tag=none" gives 1, 18 and
  // "none", anything else leaves the defaults.
  if (reply >> ok >> mode >> power >> tag && ok == "ok" && mode.rfind("mode=", 0) == 0 &&
      power.rfind("power=", 0) == 0 && tag.rfind("tag=", 0) == 0) {
    state.mode = std::stoi(mode.substr(5));
    state.power = std::stoi(power.substr(6));
    state.tag = tag.substr(4);
  }
  return state;
}

int Simulator::logCount(const std::string& text) const {
  const std::string all = log();
  int count = 0;
  // Resumes behind the whole match, so "aa" is found once in "aaa"; the text must not be empty, or
  // the search would never advance.
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

// Earlier occurrences count too: to wait for one more, pass logCount(text) + 1.
bool Simulator::awaitLog(const std::string& text, int times, std::chrono::milliseconds timeout) const {
  return eventually([&] { return logCount(text) >= times; }, timeout);
}

std::string Simulator::log() const { return fileText(logPath_); }

int Simulator::stop() { return child_->signalAndWait(SIGTERM); }

}  // namespace kx20::testsupport
