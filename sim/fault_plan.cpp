/*
 * Keeps a queue of faults per command code and hands them out one occurrence at a time, with
 * orders_ counting the entries waiting in all queues together.
 */
#include "fault_plan.h"

namespace kx20::sim {

bool FaultPlan::add(std::uint8_t command, Fault fault, unsigned count) {
  if (orders_ == kMaxOrders) {
    return false;
  }
  // A zero count is never queued, so take() can decrement `remaining` without wrapping.
  if (count > 0) {
    ordered_[command].push_back({fault, count});
    ++orders_;
  }
  return true;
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
    --orders_;
  }
  return fault;
}

}  // namespace kx20::sim
