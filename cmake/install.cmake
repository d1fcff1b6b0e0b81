# `cmake --install build` puts the tool, the simulator and the udev rule in place.
# Included after every subdirectory, so that the targets exist here.
include(GNUInstallDirs)

install(TARGETS kx20 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kx20-sim)
  install(TARGETS kx20-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(NOT APPLE)
  # udev reads <prefix>/lib/udev/rules.d for prefixes /usr and /, never a multiarch libdir.
  set(KX20_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-kx20.rules DESTINATION ${KX20_UDEV_RULES_DIR})
endif()
