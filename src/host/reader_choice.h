// Which reader the user asked for, when several may be attached: KX20_READER.
#pragma once

#include <string>
#include <variant>

#include "common/reader_selection.h"

namespace kx20::host {

// The selection KX20_READER names (any reader when it is unset or empty), or
// why its value names none: one of
//   SERIAL                 the USB serial number
//   /PATH                  the device node, or a link to it (the node is what counts);
//                          on macOS, where devices have none, a value that names no reader
//   location:0xNNNNNNNN    the USB location: one to eight hexadecimal digits, 0x
//                          before them or not; the prefix in any letter case
std::variant<ReaderSelection, std::string> readerSelection();

}  // namespace kx20::host
