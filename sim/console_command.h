// The commands typed on the simulator's console, one per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/byte_vector.h"
#include "fault_plan.h"

namespace kx20::sim {

struct PlaceTag {
  ByteVector epc;
};
struct RemoveTag {};
struct SetPower {
  std::uint8_t level = 0;
};
struct SetMode {
  std::uint8_t mode = 0;
};
struct OrderFault {
  std::uint8_t command = 0;
  Fault fault;
  unsigned count = 1;
};
struct ClearFaults {};
struct ShowState {};
struct Quit {};
struct Refused {
  std::string reason;
};

using ConsoleCommand =
    std::variant<PlaceTag, RemoveTag, SetPower, SetMode, OrderFault, ClearFaults, ShowState, Quit, Refused>;

// tag HEX | notag | power N | mode N | state | quit
// | fault CMD (noreply | lostreply | status N | garbage | split | delay MS | drop | hang) [COUNT] | fault clear
// A line that spells none of them gives Refused with the reason.
ConsoleCommand parseConsoleCommand(std::string_view line);

}  // namespace kx20::sim
