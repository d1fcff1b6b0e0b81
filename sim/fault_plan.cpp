#include "fault_plan.h"

namespace kx20::sim {

void FaultPlan::add(std::uint8_t command, Fault fault, unsigned count) {
  if (count > 0) {
    ordered_[command].push_back({fault, count});
  }
}

std::optional<Fault> FaultPlan::take(std::uint8_t command) {
  const auto found = ordered_.find(command);
  if (found == ordered_.end() || found->second.empty()) {
    return std::nullopt;
  }
  auto& next = found->second.front();
  const Fault fault = next.fault;
  if (--next.remaining == 0) {
    found->second.pop_front();
  }
  return fault;
}

}  // namespace kx20::sim
