#include <cstdlib>

#include "host/environment.h"
#include "host/places.h"

namespace kx20::host {

std::optional<std::string> environmentValue(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return value;
}

JournalPlaces journalPlaces() {
  if (const auto chosen = environmentValue("KX20_STATE_DIR")) {
    return {*chosen, true, std::nullopt};
  }
  return platformJournalPlaces();
}

}  // namespace kx20::host
