# On macOS the transport's HID API is the system's own: IOKit's HID Manager and
# the CoreFoundation run loop. Elsewhere src/platform/ defines kx20_hid_api as our
# stand-in for them.
if(APPLE)
  add_library(kx20_hid_api INTERFACE)
  target_link_libraries(kx20_hid_api INTERFACE "-framework IOKit" "-framework CoreFoundation")
endif()
