// Text from outside the tool (file names, serial numbers and product strings,
// process names, values from the environment) reaches standard error only
// through printable(), so that it can neither end a line, nor forge one, nor
// reach a terminal as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace kx20 {

// The text on one line, as it is where it is plain: backslashes doubled;
// \n, \r and \t as those; other control bytes and bytes that are no UTF-8 as
// \xNN; C1 controls, line and paragraph separators and bidirectional
// controls as \uNNNN. Printable text, valid UTF-8 included, stays as it is.
std::string printable(std::string_view text);

}  // namespace kx20
