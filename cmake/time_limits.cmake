# Every test's time limit, so that a test that hangs fails itself instead of
# holding the suite until someone kills it. Each label has a limit of its own,
# a few times the slowest run of its tests on a machine kept busy: under
# scripts/loaded-suite.sh (15 cores, every one busy, ctest -j 30), which prints
# the runs that come closest to their limits, the closest was the kernel test,
# 109 s of its 400, and no other test took more than a seventh of its limit.
# The sanitizer build takes up to 6 times as long for a test that computes and
# about as long for one that waits; its limits are 3 times these.
#
#   kx20_time_limit(VAR LABEL)   sets VAR to the limit, in seconds, of a test of LABEL
#
# The test every_test_has_a_time_limit (tests/limits) fails on a test without one.

set(KX20_TIME_LIMIT_portable 30)
set(KX20_TIME_LIMIT_platform 30)
set(KX20_TIME_LIMIT_tool 60)  # the tool's own tests over the stand-in, which carry no label
set(KX20_TIME_LIMIT_e2e 90)
set(KX20_TIME_LIMIT_examples 120)
set(KX20_TIME_LIMIT_campaign 240)
set(KX20_TIME_LIMIT_kernel 400)
set(KX20_TIME_LIMIT_package 900)

if(KX20_SANITIZE)
  set(KX20_TIME_LIMIT_SCALE 3)
else()
  set(KX20_TIME_LIMIT_SCALE 1)
endif()

function(kx20_time_limit var label)
  if(NOT DEFINED KX20_TIME_LIMIT_${label})
    message(FATAL_ERROR "kx20_time_limit: no time limit for the label '${label}' (cmake/time_limits.cmake)")
  endif()
  math(EXPR limit "${KX20_TIME_LIMIT_${label}} * ${KX20_TIME_LIMIT_SCALE}")
  set(${var} ${limit} PARENT_SCOPE)
endfunction()
