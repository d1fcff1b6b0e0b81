// The three standard streams as the run relies on them.
#pragma once

namespace kx20::app {

// Standard input, output and error each hold a descriptor from here on, so
// that none of their numbers can go to a device connection opened later (a
// closed one gets /dev/null), and a host that stops reading our output makes
// the write fail instead of killing the process. False when standard output
// was closed: no result line could reach the host, so the run must not start.
bool claimStandardStreams();

}  // namespace kx20::app
