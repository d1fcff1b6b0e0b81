// The one way the tool speaks on standard error: one line at a time, written
// whole, so that the lines of runs sharing a terminal or a log never mingle.
// Standard output is the result line's alone.
#pragma once

namespace kx20 {

// Writes the formatted text and a newline.
[[gnu::format(printf, 1, 2)]] void diagnose(const char* format, ...);

}  // namespace kx20
