# The USB front of kx20-sim (--usb SOCKET) needs libusbredirparser. Without it
# the simulator is built all the same and --usb says that it is not available,
# so the quick start needs no extra package. Included by sim/CMakeLists.txt
# after the kx20-sim target.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(USBREDIRPARSER QUIET IMPORTED_TARGET libusbredirparser-0.5)
endif()

# The USB device's descriptors are plain data, built (and tested) everywhere.
add_library(kx20_sim_usb_descriptors STATIC usb_descriptors.cpp)
target_include_directories(kx20_sim_usb_descriptors PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kx20_sim_usb_descriptors PUBLIC kx20_common)

if(USBREDIRPARSER_FOUND)
  target_sources(kx20-sim PRIVATE
    usb_front.cpp
    usb_redir_device.cpp
  )
  target_link_libraries(kx20-sim PRIVATE kx20_sim_usb_descriptors PkgConfig::USBREDIRPARSER)
  set_property(GLOBAL PROPERTY KX20_SIM_USB_FRONT ON)
  message(STATUS "kx20-sim: USB front (--usb) with libusbredirparser ${USBREDIRPARSER_VERSION}")
else()
  target_sources(kx20-sim PRIVATE usb_front_unavailable.cpp)
  set_property(GLOBAL PROPERTY KX20_SIM_USB_FRONT OFF)
  message(STATUS "kx20-sim: no USB front (libusbredirparser not found)")
endif()
