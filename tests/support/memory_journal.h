// A write journal in memory that notes every call, for the executor's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "executor/mode_journal.h"

namespace kx20::testsupport {

class MemoryJournal final : public macos::ModeJournal {
 public:
  // With notedElsewhere, its notes were written where the reader was before it was moved.
  bool anyPending() override { return !records.empty() && !notedElsewhere; }
  std::optional<macos::ModeNote> owed(const std::string& device) override {
    const auto found = records.find(device);
    if (found == records.end()) {
      return std::nullopt;
    }
    return macos::ModeNote{found->second, unconfirmed.count(device) != 0 ? macos::NoteCause::UnconfirmedRestore
                                                                         : macos::NoteCause::InterruptedWrite};
  }
  void settle(const std::string& device) override {
    records.erase(device);
    unconfirmed.erase(device);
    calls.emplace_back("settle");
  }
  void record(const std::string& device, std::uint8_t mode) override {
    records[device] = mode;
    unconfirmed.erase(device);
    calls.push_back("record " + std::to_string(mode));
  }
  // As the file journal, it marks only a note it holds.
  void markRestoreUnconfirmed(const std::string& device, std::uint8_t mode) override {
    if (records.count(device) != 0) {
      records[device] = mode;
      unconfirmed.insert(device);
    }
    calls.push_back("mark unconfirmed " + std::to_string(mode));
  }
  void forget(const std::string& device) override {
    records.erase(device);
    unconfirmed.erase(device);
    calls.emplace_back("forget");
  }

  std::map<std::string, std::uint8_t> records;
  std::set<std::string> unconfirmed;  // the devices whose note a failed restore marked
  bool notedElsewhere = false;
  std::vector<std::string> calls;
};

}  // namespace kx20::testsupport
