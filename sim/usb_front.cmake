# The USB front of kx20-sim (--usb SOCKET) needs libusbredirparser. Without it
# the simulator is built all the same and --usb says that it is not available,
# so the quick start needs no extra package. Included by sim/CMakeLists.txt
# after the kx20-sim target.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(USBREDIRPARSER QUIET IMPORTED_TARGET libusbredirparser-0.5)
endif()

if(USBREDIRPARSER_FOUND)
  target_sources(kx20-sim PRIVATE
    usb_descriptors.cpp
    usb_front.cpp
    usb_redir_device.cpp
    usb_socket.cpp
  )
  target_link_libraries(kx20-sim PRIVATE PkgConfig::USBREDIRPARSER)
  set_property(GLOBAL PROPERTY KX20_SIM_USB_FRONT ON)
  message(STATUS "kx20-sim: USB front (--usb) with libusbredirparser ${USBREDIRPARSER_VERSION}")
else()
  target_sources(kx20-sim PRIVATE usb_front_unavailable.cpp)
  set_property(GLOBAL PROPERTY KX20_SIM_USB_FRONT OFF)
  message(STATUS "kx20-sim: no USB front (libusbredirparser not found)")
endif()
