# `cmake --install build` puts the tool, the simulator, the udev rule, the
# manual pages and the documentation in place; cpack -G DEB packages the same.
# Included after every subdirectory, so that the targets exist here.
include(GNUInstallDirs)

install(TARGETS kx20 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(kx20_manuals kx20)
if(TARGET kx20-sim)
  install(TARGETS kx20-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND kx20_manuals kx20-sim)
endif()

if(NOT APPLE)
  # udev reads <prefix>/lib/udev/rules.d for prefixes /usr and /, never a multiarch libdir.
  set(KX20_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-kx20.rules DESTINATION ${KX20_UDEV_RULES_DIR})
endif()

# The manual pages get the version in their footer and are installed compressed.
set(kx20_manual_files "")
foreach(page IN LISTS kx20_manuals)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/man/${page}.1
                             -DOUTPUT=${PROJECT_BINARY_DIR}/man/${page}.1.gz -DVERSION=${PROJECT_VERSION}
                             -P ${PROJECT_SOURCE_DIR}/cmake/stamp_manual.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/stamp_manual.cmake)
  list(APPEND kx20_manual_files ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(kx20_manuals ALL DEPENDS ${kx20_manual_files})
install(FILES ${kx20_manual_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The documentation: the README, the licence (as Debian's copyright file) and the changelog.
set(kx20_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kx20)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${PROJECT_BINARY_DIR}/doc/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/README.md.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/README.md > ${PROJECT_BINARY_DIR}/doc/README.md.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
add_custom_target(kx20_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_BINARY_DIR}/doc/README.md.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md.gz ${PROJECT_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${kx20_doc_dir})

include(${PROJECT_SOURCE_DIR}/packaging/cpack.cmake)
