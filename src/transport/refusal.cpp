#include "transport/refusal.h"

#include "common/formatted.h"

namespace kx20 {
namespace {

// The rule of IOHIDFamily's user client, whichever way a run breaks it.
constexpr const char* kOnlyTheConsole = "macOS lets only the user at the console, or root, use this reader";

std::string onlyTheConsole(const std::string& causeAndFix) { return std::string(kOnlyTheConsole) + ", " + causeAndFix; }

// How a user finds the program that took the reader.
constexpr const char* kWhoHoldsHidDevices =
    "ioreg -lw0 -r -c IOHIDLibUserClient | grep IOUserClientCreator names each program that has a HID device open";

// An open of a reader that went away after it was found: detached, offline,
// or its connection's port dead (a Mach error instead of an IOReturn).
bool goneBeforeItsOpen(IOReturn status) {
  return status == kIOReturnNotAttached || status == kIOReturnNoDevice || status == kIOReturnOffline ||
         status == MACH_SEND_INVALID_DEST;
}

}  // namespace

std::string readerGone() { return "the reader was disconnected"; }

std::string tookNoReport(double seconds) { return formatted("the reader took no report for %g s: replug it", seconds); }

std::string sendRefused(IOReturn status) {
  return formatted("the reader did not take a report (status 0x%x): replug it", static_cast<unsigned>(status));
}

std::string notAtTheConsole() {
  return onlyTheConsole(
      "and this account is not the one at the Mac's screen now: log in there as this user (or switch back to its "
      "session), or run as root");
}

std::optional<std::string> refusalReason(IOReturn status, HidCall call, const RefusalContext& context) {
  if (call == HidCall::Open && goneBeforeItsOpen(status)) {
    return readerGone();
  }
  if (status == kIOReturnExclusiveAccess) {
    return std::string(
               "another program has taken the reader for itself (it opened it to seize it): quit that program, or "
               "have it let the reader go (") +
           kWhoHoldsHidDevices + "), then run again";
  }
  // macOS 11 and 12 know no seized state: the seizure makes the other clients
  // invalid, and their sends get the status of a session in the background.
  if (status == kIOReturnNotPermitted && call == HidCall::SetReport && context.accountMayUseReaders) {
    return std::string(
               "another program may have taken the reader for itself (macOS 11 and 12 refuse a send so when a "
               "program seizes the reader): quit the program that uses it (") +
           kWhoHoldsHidDevices + "), then run again";
  }
  if (status == kIOReturnNotPrivileged) {
    return onlyTheConsole(
        "and this account has no session at the Mac's screen (an ssh login alone, or a daemon that is not root): log "
        "in there as this user, or run as root");
  }
  if (status == kIOReturnNotPermitted && call == HidCall::Open) {
    return context.openNotPermitted;
  }
  if (status == kIOReturnNotPermitted) {
    return onlyTheConsole(
        "and this account's session is in the background (fast user switching put another at the screen): switch "
        "back to it, or run as root");
  }
  return std::nullopt;
}

}  // namespace kx20
