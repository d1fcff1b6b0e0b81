# Build-wide instrumentation. Each option applies to every target configured after
# this file is included, so configure a separate build directory for each.
#
#   KX20_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer for the whole build;
#                  the test suite is meant to pass under it.
#   KX20_FUZZ      the libFuzzer targets in fuzz/ (clang only): all code gets fuzzer
#                  coverage hooks and both sanitizers; the targets link libFuzzer's main.

option(KX20_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KX20_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

set(kx20_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(KX20_SANITIZE)
  add_compile_options(${kx20_sanitizers})
  add_link_options(-fsanitize=address,undefined)
  # GCC's instrumentation makes -Wmaybe-uninitialized fire falsely inside libstdc++ (std::regex).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(KX20_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KX20_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${kx20_sanitizers})
  add_link_options(-fsanitize=address,undefined)
endif()
