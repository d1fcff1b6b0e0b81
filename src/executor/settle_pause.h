// The pause that lets a tag settle after a mode change or a write. The run
// loop keeps running meanwhile, so stray input reports are taken in and
// dropped rather than left for the next exchange.
#pragma once

#include "hid_api/apple_hid.h"

namespace kx20::macos {

inline constexpr CFTimeInterval kSettleSeconds = 0.3;

// Found by argument-dependent lookup, so a reader type may bring its own.
// A stop signal that came during the pause stops the run after it.
template <typename ReaderT>
void settlePause(ReaderT& reader) {
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSettleSeconds, false);
  reader.stopIfInterrupted();
}

}  // namespace kx20::macos
