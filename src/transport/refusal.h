// What the HID stack's refusal of a call tells the user: the reader has gone,
// macOS keeps this account from it, or another program has taken it; each in
// words that say what to change. kx20's lines and kx20-list's "why" share them.
#pragma once

#include <optional>
#include <string>

#include "hid_api/apple_hid.h"

namespace kx20 {

enum class HidCall { Open, SetReport };

// What the transport cannot know itself of a refusal, which the app tells it.
struct RefusalContext {
  // Root or the console's user, whom macOS lets use an opened reader: a send
  // refused as not permitted then means that another program seized it.
  bool accountMayUseReaders = true;
  // Why an open refused as not permitted was refused, where the platform
  // knows it (on macOS, its privacy settings or device management).
  std::optional<std::string> openNotPermitted;
};

// The reason the status gives for the call, or none when it gives no more
// than its code. An open's status tells when the reader went away after it
// was found (detached, offline, its port dead); a send's never does: its
// removal, which the run loop delivers, tells that.
std::optional<std::string> refusalReason(IOReturn status, HidCall call, const RefusalContext& context = {});

// Why an account that is neither root nor the user at the console cannot use
// the reader on macOS, for one whose open succeeded all the same.
std::string notAtTheConsole();

// The line for a reader that went away during a send or a wait.
std::string readerGone();

// The line for a report the reader did not take within the exchange's deadline.
std::string tookNoReport(double seconds);

// The line for a send refused with a status that tells no more than its code.
std::string sendRefused(IOReturn status);

}  // namespace kx20
