# kx20(1) carries the README's deadline table ("Host use", "Deadlines"): the
# same actions with the same worst cases, so that one cannot change alone.
# Usage: cmake -DREADME=README.md -DMANUAL=man/kx20.1 -P check_deadlines.cmake

# The README: the table's rows | "action" | N.N s | ... after **Deadlines.**
file(READ "${README}" readme)
string(FIND "${readme}" "**Deadlines.**" start)
if(start LESS 0)
  message(FATAL_ERROR "${README}: no **Deadlines.** paragraph")
endif()
string(SUBSTRING "${readme}" ${start} -1 readme)
string(REGEX MATCH "\n\n\\*\\*[^*]+\\*\\*" next "${readme}")  # the next bold paragraph ends it
if(next)
  string(FIND "${readme}" "${next}" end)
  string(SUBSTRING "${readme}" 0 ${end} readme)
endif()
string(REGEX MATCHALL "\n\\| \"[a-z_]+\" \\| [0-9.]+ s \\|" rows "${readme}")
set(expected "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\n\\| \"([a-z_]+)\" \\| ([0-9.]+) s \\|" "\\1=\\2" row "${row}")
  list(APPEND expected "${row}")
endforeach()

# The manual: .It Cm action Ta N.N\~s rows in its DEADLINES section.
file(READ "${MANUAL}" manual)
string(FIND "${manual}" "\n.Sh DEADLINES\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${MANUAL}: no section DEADLINES")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${manual}" ${start} -1 manual)
string(FIND "${manual}" "\n.Sh " end)
string(SUBSTRING "${manual}" 0 ${end} manual)
string(REGEX MATCHALL "\n\\.It Cm [a-z_]+ Ta [0-9.]+\\\\~s" rows "${manual}")
set(found "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\n\\.It Cm ([a-z_]+) Ta ([0-9.]+)\\\\~s" "\\1=\\2" row "${row}")
  list(APPEND found "${row}")
endforeach()

list(LENGTH expected count)
if(count EQUAL 0)
  message(FATAL_ERROR "${README}: no rows | \"action\" | N.N s | in the Deadlines table")
endif()
if(NOT expected STREQUAL found)
  message(FATAL_ERROR "the DEADLINES of ${MANUAL} differ from the README's table:\n"
                      "  README: ${expected}\n  manual: ${found}")
endif()
message(STATUS "kx20(1) and the README agree on ${count} deadlines: ${found}")
