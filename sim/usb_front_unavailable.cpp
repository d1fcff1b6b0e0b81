// The USB front of a build made without libusbredirparser.
#include <iostream>

#include "usb_front.h"

namespace kx20::sim {

int runUsbFront(ReaderModel&, const UsbLook&, const std::string&, int, bool) {
  std::cerr << "kx20-sim: --usb is not available: built without libusbredirparser\n";
  return 2;
}

}  // namespace kx20::sim
