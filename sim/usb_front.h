// The simulator's USB front: the reader model played as a full-speed USB HID
// device over usbredir, for a virtual machine (QEMU's usb-redir device) whose
// own kernel drivers then see a KX20.
//
//   kx20-sim --usb /tmp/kx20.sock ...      then   qemu ... -chardev socket,id=u,path=/tmp/kx20.sock
//                                                  -device usb-redir,chardev=u,bus=xhci.0
//
// It listens on the Unix stream socket, prints "KX20_USB_SOCKET=PATH" once it
// does, and serves one peer at a time (a later one is turned away while one is
// connected; after a peer leaves, the next is accepted). Besides the model's
// console commands it takes `unplug` and `plug`, which detach and re-attach
// the device as a cable would; the fault `drop` detaches it when its command
// arrives, and it stays detached until `plug`. Replies still due when the
// device is detached are lost, as they would be with a real reader.
#pragma once

#include <string>

#include "reader_model.h"
#include "usb_descriptors.h"

namespace kx20::sim {

// Serves until `quit` or until stopSignals (a signal descriptor) becomes readable;
// removes the socket and returns the exit status: 0, or 2 when the socket cannot
// be made or this build has no USB front (one line on standard error says why).
// look: what the device says it is. verbose: the usbredir conversation is logged
// on standard error.
int runUsbFront(ReaderModel& model, const UsbLook& look, const std::string& socketPath, int stopSignals, bool verbose);

}  // namespace kx20::sim
