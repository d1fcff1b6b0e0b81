// Who may use a reader that opens: macOS hands a HID device's reports, and
// takes its SetReport, only for root and for the user whose session is at the
// screen (the owner of /dev/console), so an open that succeeds for a user
// whose session is in the background still leaves the reader mute. Linux
// leaves it to the node's permissions, which the open itself checks.
#pragma once

namespace kx20::host {

bool mayUseOpenedReaders();

}  // namespace kx20::host
