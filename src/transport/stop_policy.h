// How far a stop signal may cut into a reader's exchanges, and the scopes that
// tighten it for what must not be cut: written once for every reader type (the
// tool's Reader, the tests' scripted one), which derives from StopPolicySetting.
#pragma once

#include <algorithm>

namespace kx20 {

// Loosest first.
enum class StopPolicy {
  Anywhere,          // also while an answer is awaited: the exchange is abandoned
  BetweenExchanges,  // before a command goes out and after a pause, never inside an exchange
  Never,             // not at all: what runs must run to its end
};

// What a reader keeps of the policy; only scopes change it.
class StopPolicySetting {
 public:
  StopPolicy stopPolicy() const { return policy_; }
  // Whether a stop may cut in at a point that policies up to loosestThatStops
  // let it cut into.
  bool allowsStop(StopPolicy loosestThatStops) const { return policy_ <= loosestThatStops; }

 private:
  template <StopPolicy>
  friend class StopScope;
  StopPolicy policy_ = StopPolicy::Anywhere;
};

// While one lives, the reader's stop policy is at least P; scopes nest.
template <StopPolicy P>
class StopScope {
 public:
  explicit StopScope(StopPolicySetting& reader) : setting_(reader), was_(reader.policy_) {
    reader.policy_ = std::max(was_, P);
  }
  ~StopScope() { setting_.policy_ = was_; }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  StopPolicySetting& setting_;
  StopPolicy was_;
};

// A command that went out is waited for to its answer or its deadline even
// after a stop signal, so that its answer cannot come in for a later
// command's: the stop is honoured before the next command and after pauses.
using WholeExchanges = StopScope<StopPolicy::BetweenExchanges>;
// Stop signals do not cut the reader's exchanges short at all: what must run
// to its end (putting the reader's mode back) does.
using Uninterruptible = StopScope<StopPolicy::Never>;

}  // namespace kx20
