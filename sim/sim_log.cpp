#include "sim_log.h"

#include <iostream>
#include <string>

#include "common/printable.h"

namespace kx20::sim {

SimLog SimLog::standardError() { return SimLog(&std::cerr); }

void SimLog::say(std::string_view line) const {
  if (out_ == nullptr) {
    return;
  }
  // The line may quote what came from outside (a path, an argument): shown so that it stays one line.
  const std::string whole = "kx20-sim: " + printable(line) + "\n";
  out_->write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_->flush();
}

}  // namespace kx20::sim
