// A broken invariant is a finding: say which one and abort, so that libFuzzer
// saves the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool holds, const char* invariant) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
  }
}
