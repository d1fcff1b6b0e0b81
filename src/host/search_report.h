// What the platform can tell a user whose run found no reader, beyond the
// code: the place it searched and what it found there.
#pragma once

#include <optional>
#include <string>

namespace kx20::host {

// One sentence, which the program's name goes before (kx20, kx20-list), or
// none when there is nothing to add; readerIdentitySeen: the search saw a
// device of the reader's USB identity, so something answered.
std::optional<std::string> noReaderFound(bool readerIdentitySeen);

// The line that says how a reader may be attached and still not be shown, for
// a search that saw no device of the reader's maker; none where the platform
// shows every attached device.
std::optional<std::string> readersNotShown();

}  // namespace kx20::host
