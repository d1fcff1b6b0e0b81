// The USB front of a build made without libusbredirparser.

#include "sim_log.h"
#include "usb_front.h"

namespace kx20::sim {

int runUsbFront(ReaderModel&, const UsbLook&, const std::string&, int, bool) {
  SimLog::standardError().say("--usb is not available: built without libusbredirparser");
  return 2;
}

}  // namespace kx20::sim
