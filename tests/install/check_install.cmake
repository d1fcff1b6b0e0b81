# Installs the build tree into a fresh prefix and checks that the tool, the simulator,
# the udev rule, the tmpfiles.d entry and the manual pages land where a package
# would put them.
# Usage: cmake -DBUILD_DIR=... -DEXPECT_SIM=ON|OFF -P check_install.cmake
if(DEFINED ENV{TMPDIR})
  set(temp_root "$ENV{TMPDIR}")
else()
  set(temp_root "/tmp")
endif()
string(RANDOM LENGTH 8 suffix)
set(prefix "${temp_root}/kx20-install-${suffix}")
file(MAKE_DIRECTORY "${prefix}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(expected bin/kx20 bin/kx20-list lib/udev/rules.d/70-kx20.rules lib/tmpfiles.d/kx20.conf
             share/man/man1/kx20.1.gz share/man/man1/kx20-list.1.gz share/doc/kx20/copyright
             share/doc/kx20/README.md.gz share/doc/kx20/host-guide.md.gz)
if(EXPECT_SIM)
  list(APPEND expected bin/kx20-sim share/man/man1/kx20-sim.1.gz)
endif()
set(missing "")
foreach(file ${expected})
  if(NOT EXISTS "${prefix}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${prefix}")

if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
