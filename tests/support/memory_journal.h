// A write journal in memory that notes every call, for the executor's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "executor/mode_journal.h"

namespace kx20::testing {

class MemoryJournal final : public macos::ModeJournal {
 public:
  bool anyPending() override { return !records.empty(); }
  std::optional<std::uint8_t> pending(const std::string& device) override {
    const auto found = records.find(device);
    return found == records.end() ? std::nullopt : std::optional<std::uint8_t>(found->second);
  }
  void record(const std::string& device, std::uint8_t mode) override {
    records[device] = mode;
    calls.push_back("record " + std::to_string(mode));
  }
  void forget(const std::string& device) override {
    records.erase(device);
    calls.emplace_back("forget");
  }

  std::map<std::string, std::uint8_t> records;
  std::vector<std::string> calls;
};

}  // namespace kx20::testing
