/*
 * Defines the shared stop flag, which starts at 0: no signal yet.
 */
#include "transport/interruption.h"

namespace kx20 {

volatile std::sig_atomic_t stopSignal = 0;

}  // namespace kx20
