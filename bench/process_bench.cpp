// The cost of whole kx20 runs against an instantly answering kx20-sim, set
// against the floor that the protocol's fixed waits impose and against two
// baselines measured in the same run: an empty C++ program, and a program that
// only runs the run loop for the same waits.
//
//   bench_process BUILD_DIR [RUNS [OTHER_KX20...]]
//
// BUILD_DIR holds kx20, bench_empty and bench_sleeper; the simulator is the
// one built with this benchmark, started by the tests' own launcher. With other
// builds of kx20 (an earlier one, say, given twice to see the spread of one
// build against itself), each round also runs every one of them, interleaved,
// and a second table sets their medians side by side.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/action.h"
#include "executor/epc_write.h"
#include "support/child_process.h"
#include "support/reader_fixtures.h"
#include "support/request_lines.h"
#include "support/simulator.h"
#include "transport/exchange_timing.h"

namespace {

using ChildCost = kx20::testsupport::RunResult;

// The protocol's fixed waits, as the tool waits them.
constexpr double kPreDrain = kx20::kPreDrainSeconds;
constexpr double kWaitStep = kx20::kWaitStepSeconds;
constexpr double kSettlePause = kx20::macos::kSettleSeconds;
constexpr int kDefaultRuns = 15;

using kx20::Action;
using kx20::testsupport::kIdentity;
using kx20::testsupport::member;
using kx20::testsupport::requestLine;

constexpr const char* kEpcA = "E2801160600002054F1A2B3C";
constexpr const char* kEpcB = "300000000000000000000001";

// One action as the benchmark runs it. Requests are taken in turn, so that a
// change of power or EPC really changes something at every run.
struct Scenario {
  std::string name;
  std::vector<std::string> requests;
  int exchanges;
  int settlePauses;
  int exitStatus = 0;
  // Against the reader in mode 2, whose writes switch it to mode 0 and back.
  bool modeTwo = false;
  std::size_t runs = 0;

  // The next request in turn, whichever build runs it.
  const std::string& nextRequest() { return requests[runs++ % requests.size()]; }

  double floorSeconds() const { return exchanges * (kPreDrain + kWaitStep) + settlePauses * kSettlePause; }

  std::vector<std::string> sleeperArguments(const std::string& sleeper) const {
    std::vector<std::string> argv{sleeper};
    for (int i = 0; i < exchanges; ++i) {
      argv.insert(argv.end(), {std::to_string(kPreDrain), std::to_string(kWaitStep)});
    }
    for (int i = 0; i < settlePauses; ++i) {
      argv.push_back(std::to_string(kSettlePause));
    }
    return argv;
  }
};

std::vector<Scenario> scenarios() {
  const std::string device = member("device", kIdentity);
  const auto line = [](Action action, const std::string& members = "") { return requestLine(action, members) + "\n"; };
  const auto setPower = [&](const char* level) {
    return line(Action::SetPower, device + "," + member("power", level));
  };
  const auto write = [&](const char* from, const char* to) {
    return line(Action::Write, device + "," + member("expected", from) + "," + member("epc", to));
  };
  return {
      // No exchange: what starting, refusing the request and ending cost.
      {"(refusal)", {"{\"action\":\"identify_me\"}\n"}, 0, 0, 1},
      {actionName(Action::Identify), {line(Action::Identify)}, 1, 0},
      {actionName(Action::Inventory), {line(Action::Inventory)}, 2, 0},
      {actionName(Action::GetPower), {line(Action::GetPower, device)}, 2, 0},
      // identify, read, write, read back: the simulator starts at level 10.
      {actionName(Action::SetPower), {setPower("11"), setPower("10")}, 4, 0},
      // identify, mode read, pause, read, write, pause, read back (mode 0: no mode switch).
      {actionName(Action::Write), {write(kEpcA, kEpcB), write(kEpcB, kEpcA)}, 5, 2},
      // The same from mode 2: the mode switch before, the restore after, and the journal's note.
      {"write m2", {write(kEpcA, kEpcB), write(kEpcB, kEpcA)}, 7, 2, 0, true},
  };
}

// Unwinds to main, so that the simulator is stopped and its directory removed.
[[noreturn]] void quit(const std::string& why) { throw std::runtime_error(why); }

struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> peakMiB;

  void add(const ChildCost& cost) {
    wall.push_back(cost.wallSeconds);
    cpu.push_back(cost.cpuSeconds);
    peakMiB.push_back(static_cast<double>(cost.peakResidentKiB) / 1024.0);
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

ChildCost measured(const std::vector<std::string>& argv, const std::string& input, int exitStatus = 0) {
  // Through the tests' own runner: the same start, pipes and end for every program measured.
  const ChildCost cost = kx20::testsupport::runProgram(argv, input);
  if (cost.exitStatus != exitStatus) {
    quit(argv[0] + " failed (status " + std::to_string(cost.exitStatus) + "): " + cost.out + cost.err);
  }
  return cost;
}

void printTable(const std::vector<Scenario>& all, const std::vector<Samples>& tool, const std::vector<Samples>& sleeper,
                const Samples& empty) {
  const double emptyWall = median(empty.wall) * 1e3;
  const double emptyCpu = median(empty.cpu) * 1e3;
  const double emptyPeak = median(empty.peakMiB);
  std::printf("baseline empty C++ program: wall %.2f ms, cpu %.2f ms, peak %.2f MiB\n\n", emptyWall, emptyCpu,
              emptyPeak);
  std::printf("%-10s %7s %8s %8s %7s %8s %7s %6s %6s %7s %7s  %s\n", "action", "floor", "wall", "overhead", "/floor",
              "sleeper", "excess", "cpu", "cpu+", "sleeper", "peak", "targets: wall cpu memory");
  std::printf("%-10s %7s %8s %8s %7s %8s %7s %6s %6s %7s %7s\n", "", "ms", "ms", "ms", "", "ovh ms", "ms", "ms", "ms",
              "cpu ms", "MiB");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double floorMs = all[i].floorSeconds() * 1e3;
    const double wall = median(tool[i].wall) * 1e3;
    const double overhead = wall - floorMs;
    const double sleeperOverhead = median(sleeper[i].wall) * 1e3 - floorMs;
    // The sleeper's overhead already holds a process start and end: together the two baselines.
    const double excess = overhead - sleeperOverhead;
    const double cpu = median(tool[i].cpu) * 1e3;
    const double peak = median(tool[i].peakMiB);
    const double sleeperCpu = median(sleeper[i].cpu) * 1e3;
    std::printf("%-10s %7.1f %8.2f %8.2f %7.4f %8.2f %7.2f %6.2f %6.2f %7.2f %7.2f  %-6s %-6s %s\n",
                all[i].name.c_str(), floorMs, wall, overhead, floorMs > 0 ? wall / floorMs : 0.0, sleeperOverhead,
                excess, cpu, cpu - emptyCpu, sleeperCpu, peak, excess <= 1.0 ? "ok" : "MISSED",
                cpu - emptyCpu <= 1.0 ? "ok" : "MISSED", peak - emptyPeak <= 1.5 ? "ok" : "MISSED");
  }
  std::printf(
      "\nfloor: 0.1 s pre-drain + 0.05 s wait step per exchange, 0.3 s per settle pause; /floor = wall / floor\n"
      "(targets: identify 1.015, the others 1.008). overhead = wall - floor; sleeper ovh = the same for the run-loop "
      "sleeper; excess = overhead - sleeper ovh\n"
      "(target <= 1 ms). cpu+ = cpu - empty program's cpu (target <= 1 ms). Peak resident set: target within\n"
      "1.5 MiB of the empty program's. Medians of every column.\n");
}

void printComparison(const std::vector<Scenario>& all, const std::vector<std::string>& tools,
                     const std::vector<std::vector<Samples>>& samples) {
  std::printf(
      "\ninterleaved, median wall ms of each build and its wall over the floor (tool 0 is this build's kx20)\n%-10s",
      "action");
  for (std::size_t t = 0; t < tools.size(); ++t) {
    std::printf(" %9s %7s", ("tool " + std::to_string(t)).c_str(), "/floor");
  }
  std::printf("\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::printf("%-10s", all[i].name.c_str());
    const double floorMs = all[i].floorSeconds() * 1e3;
    for (const auto& perTool : samples) {
      const double wall = median(perTool[i].wall) * 1e3;
      std::printf(" %9.2f %7.4f", wall, floorMs > 0 ? wall / floorMs : 0.0);
    }
    std::printf("\n");
  }
  for (std::size_t t = 0; t < tools.size(); ++t) {
    std::printf("tool %zu: %s\n", t, tools[t].c_str());
  }
}

void benchmark(const std::filesystem::path& build, int runs, const std::vector<std::string>& others) {
  const std::string tool = (build / "kx20").string();
  const std::string sleeper = (build / "bench_sleeper").string();
  const std::string empty = (build / "bench_empty").string();

  const kx20::testsupport::Simulator simulator(
      {"--identity", kIdentity, "--epc", kEpcA, "--power", "10", "--mode", "0", "--latency", "0"});
  const kx20::testsupport::Simulator inModeTwo(
      {"--identity", kIdentity, "--epc", kEpcA, "--power", "10", "--mode", "2", "--latency", "0"});
  // Each scenario's runs reach its simulator, and keep their journal where it keeps its own.
  const auto against = [](const kx20::testsupport::Simulator& sim) {
    ::setenv("KX20_SIM_DIR", sim.dir().c_str(), 1);
    ::setenv("KX20_STATE_DIR", sim.stateDir().c_str(), 1);
  };

  std::vector<Scenario> all = scenarios();
  std::vector<std::string> tools{tool};
  tools.insert(tools.end(), others.begin(), others.end());
  std::vector<std::vector<Samples>> toolSamples(tools.size(), std::vector<Samples>(all.size()));
  std::vector<Samples> sleeperSamples(all.size());
  Samples emptySamples;
  // Rounds interleave everything, so that a passing load spreads over all columns alike.
  for (int round = 0; round < runs; ++round) {
    emptySamples.add(measured({empty}, ""));
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Each build goes first in turn, so that none always follows the same program.
      against(all[i].modeTwo ? inModeTwo : simulator);
      for (std::size_t k = 0; k < tools.size(); ++k) {
        const std::size_t t = (static_cast<std::size_t>(round) + k) % tools.size();
        toolSamples[t][i].add(measured({tools[t]}, all[i].nextRequest(), all[i].exitStatus));
      }
      sleeperSamples[i].add(measured(all[i].sleeperArguments(sleeper), ""));
    }
  }
  std::printf("%d runs of each, kx20 against kx20-sim answering at once\n", runs);
  printTable(all, toolSamples[0], sleeperSamples, emptySamples);
  if (!others.empty()) {
    printComparison(all, tools, toolSamples);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_process BUILD_DIR [RUNS [OTHER_KX20...]]\n");
    return 2;
  }
  try {
    const std::vector<std::string> others(argv + std::min(argc, 3), argv + argc);
    benchmark(argv[1], argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRuns, others);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_process: %s\n", e.what());
    return 1;
  }
  return 0;
}
