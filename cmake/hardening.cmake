# Build-wide hardening and instrumentation. Each option applies to every target
# configured after this file is included, so configure a separate build
# directory for each.
#
#   KX20_HARDENING the protections a distribution builds every program with
#                  (Debian's hardening=+all, and -fcf-protection), where the
#                  compiler and linker have them: a source install is then as
#                  hard as the package. On by default; the sanitizer and fuzz
#                  builds leave it out (fortified calls hide errors from ASan).
#                  The Debian package turns it off and takes dpkg-buildflags'.
#   KX20_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer for the whole build;
#                  the test suite is meant to pass under it.
#   KX20_FUZZ      the libFuzzer targets in fuzz/ (clang only): all code gets fuzzer
#                  coverage hooks and both sanitizers; the targets link libFuzzer's main.

option(KX20_HARDENING "Build with stack protector, fortify, RELRO, BIND_NOW, PIE and CET where available" ON)
option(KX20_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KX20_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

set(kx20_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(KX20_HARDENING AND NOT KX20_SANITIZE AND NOT KX20_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  include(CheckPIESupported)

  # A flag is taken only where the compiler uses it for every architecture it
  # builds: clang merely warns about one that does nothing for the target, so
  # its checks count that warning as a failure. A universal macOS build (both
  # slices in one call) then leaves out the protections of one architecture.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_REQUIRED_FLAGS "-Werror=unused-command-line-argument")
  endif()

  # Executables as PIE; CMake then builds our static libraries as PIC, where
  # GCC would let every exported function be interposed and inline none of them
  # (the frame reassembly ran 3.5 times slower): nothing of ours is a shared
  # library, so none is interposed.
  check_pie_supported(LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    check_cxx_compiler_flag(-fno-semantic-interposition kx20_cxx_has_no_semantic_interposition)
    if(kx20_cxx_has_no_semantic_interposition)
      add_compile_options(-fno-semantic-interposition)
    endif()
  endif()

  # -fcf-protection is x86's control-flow enforcement, -mbranch-protection
  # arm64's; each compiler takes the one of its target. A universal macOS build
  # compiles both slices in one call, where either would be unused by one of
  # them: it takes neither. -Werror=format-security counts only with -Wformat,
  # so the two are tried together.
  set(kx20_protections -fstack-protector-strong "-Wformat -Werror=format-security")
  list(LENGTH CMAKE_OSX_ARCHITECTURES kx20_slices)
  if(kx20_slices LESS 2)
    list(APPEND kx20_protections -fcf-protection -mbranch-protection=standard)
  endif()
  foreach(flags ${kx20_protections})
    string(MAKE_C_IDENTIFIER "kx20_cxx_has ${flags}" known)
    check_cxx_compiler_flag("${flags}" ${known})
    if(${known})
      separate_arguments(flags UNIX_COMMAND "${flags}")
      add_compile_options(${flags})
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)

  if(NOT APPLE)
    # glibc fortifies only optimised code (and warns in every file otherwise);
    # -U first, for compilers that define their own level. Apple's headers
    # fortify by default.
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    # RELRO and BIND_NOW: ELF linkers only.
    foreach(flag -z,relro -z,now)
      string(MAKE_C_IDENTIFIER "kx20_ld_has${flag}" known)
      check_linker_flag(CXX "LINKER:${flag}" ${known})
      if(${known})
        add_link_options("LINKER:${flag}")
      endif()
    endforeach()
  endif()
endif()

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
