// Misbehaviour ordered for the next occurrences of a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace kx20::sim {

// What each leaves done: NoReply, Status and Drop carry nothing out; the
// others carry the command out at once, whenever its reply goes out (or none).
enum class FaultKind {
  NoReply,    // the command is ignored: not carried out, and no reply
  LostReply,  // the command is carried out, and its reply lost
  Status,     // answered with the status byte `value`, and not carried out
  Garbage,    // stray bytes go out ahead of the reply
  Split,      // the reply goes out one frame byte per report
  Delay,      // the reply goes out `value` milliseconds after the command arrived
  Drop,       // the connection is broken when the command arrives, before it is carried out
  Hang,       // the report that carries the command is not taken, nor any later one of that host: not carried out
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  unsigned value = 0;
};

// Faults of one command apply in the order they were ordered, each to as many
// occurrences as its count says. At most kMaxOrders wait, so that a console
// that keeps ordering cannot grow the simulator without end.
class FaultPlan {
 public:
  static constexpr std::size_t kMaxOrders = 1024;

  // False, and nothing ordered, when kMaxOrders already wait.
  bool add(std::uint8_t command, Fault fault, unsigned count);
  // The fault for this occurrence of the command, if one is due; uses it up.
  std::optional<Fault> take(std::uint8_t command);
  // Every fault still ordered goes.
  void clear() {
    ordered_.clear();
    orders_ = 0;
  }

 private:
  struct Ordered {
    Fault fault;
    unsigned remaining;
  };
  std::map<std::uint8_t, std::deque<Ordered>> ordered_;
  std::size_t orders_ = 0;
};

}  // namespace kx20::sim
