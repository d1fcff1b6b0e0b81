#include "transport/access_hint.h"

namespace kx20 {

std::string withAccessHint(const std::string& reason) {
  return reason + "; see \"Access to the reader\" in the README";
}

}  // namespace kx20
