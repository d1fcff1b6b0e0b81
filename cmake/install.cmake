# `cmake --install build` puts the programs, their manual pages, the udev rule,
# the tmpfiles.d entry and the documentation in place; the Debian packages
# (debian/) split the same files between kx20 and kx20-sim. Included after
# every subdirectory, so that the targets exist here.
include(GNUInstallDirs)

# The programs, each with its manual page man/NAME.1. kx20-sim is built on
# Linux only; kx20-list joins them as soon as its target exists.
set(kx20_manuals "")
foreach(program kx20 kx20-sim kx20-list)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${program}.1)
    list(APPEND kx20_manuals ${program})
  else()
    message(WARNING "${program} has no manual page man/${program}.1")
  endif()
endforeach()

if(NOT APPLE)
  # udev and systemd-tmpfiles read <prefix>/lib/... for prefixes /usr and /, never a multiarch libdir.
  set(KX20_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-kx20.rules DESTINATION ${KX20_UDEV_RULES_DIR})
  # The journal's folder every run shares (/var/lib/kx20), made at boot or by
  # `systemd-tmpfiles --create kx20.conf`.
  set(KX20_TMPFILES_DIR "lib/tmpfiles.d" CACHE STRING "Where the tmpfiles.d entry is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/tmpfiles.d/kx20.conf DESTINATION ${KX20_TMPFILES_DIR})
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

# The documentation: the README, the host guide, the licence (Debian's copyright
# file) and the changelog, compressed. The Debian packages make their own from
# debian/ instead.
set(kx20_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kx20)
set(kx20_doc_files "")
foreach(document debian/changelog README.md docs/host-guide.md)
  get_filename_component(name ${document} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${document} > ${PROJECT_BINARY_DIR}/doc/${name}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/${document})
  list(APPEND kx20_doc_files ${PROJECT_BINARY_DIR}/doc/${name}.gz)
endforeach()
add_custom_target(kx20_docs ALL DEPENDS ${kx20_doc_files})
install(FILES ${kx20_doc_files} ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${kx20_doc_dir})
