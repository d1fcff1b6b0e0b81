// kx20-list's one line: every device of the reader's USB identity, with what
// a user needs to choose one (the value for KX20_READER) and whether this
// account may open it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transport/device_facts.h"

namespace kx20::app {

struct ListedDevice {
  DeviceFacts facts;
  std::string notAReader;               // why it is not a reader the tool takes; empty when it is one
  std::optional<std::string> noAccess;  // why this account cannot open it; none when it can
};

// The KX20_READER value that names this device (one of all) and no other
// reader of the list: its serial number, else its location, else its path.
std::string selectionFor(const ListedDevice& device, const std::vector<ListedDevice>& all);

// {"ok":true,"platform":...,"readers":[...]} and a newline.
std::string listingLine(const std::vector<ListedDevice>& devices);

}  // namespace kx20::app
