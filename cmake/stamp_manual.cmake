# Writes a manual page of man/ with the version after its ".Os kx20" line, the
# page's footer, and compresses it as man reads it. The tree's pages carry no
# version, so that `man -l man/kx20.1` reads them before any build.
# Usage: cmake -DSOURCE=man/kx20.1 -DOUTPUT=build/man/kx20.1.gz -DVERSION=1.0.0 -P stamp_manual.cmake
file(READ "${SOURCE}" page)
string(REGEX REPLACE "\n\\.Os kx20\n" "\n.Os kx20 ${VERSION}\n" stamped "${page}")
if(stamped STREQUAL page)
  message(FATAL_ERROR "${SOURCE}: no line '.Os kx20' to put the version on")
endif()
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${stamped}")
# -n: no name or time stamp in the archive, so that builds are reproducible.
execute_process(COMMAND gzip -9 -n -f "${plain}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()
