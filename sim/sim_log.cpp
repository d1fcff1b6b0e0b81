#include "sim_log.h"

#include <iostream>
#include <string>

namespace kx20::sim {

SimLog SimLog::standardError() { return SimLog(&std::cerr); }

void SimLog::say(std::string_view line) const {
  if (out_ == nullptr) {
    return;
  }
  const std::string whole = "kx20-sim: " + std::string(line) + "\n";
  out_->write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_->flush();
}

}  // namespace kx20::sim
