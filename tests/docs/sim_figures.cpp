// The simulator's figures the documentation repeats, where it is built.
#include "sim_figures.h"

#include <string>

#include "listening_socket.h"

std::string simFigures() {
  return ",\"simSocketPathBytes\":" + std::to_string(kx20::sim::ListeningSocket::kMaxPathBytes);
}
