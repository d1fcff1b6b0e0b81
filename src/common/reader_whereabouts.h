// A reader as runs tell readers apart before any report is sent: where it is
// attached (the place its runs take turns by) and its USB serial number, when
// it has one. A reader moved to another port keeps its serial, not its place.
#pragma once

#include <optional>
#include <string>

namespace kx20 {

struct ReaderWhereabouts {
  std::string place;
  std::optional<std::string> serialNumber;
  bool operator==(const ReaderWhereabouts&) const = default;
};

}  // namespace kx20
