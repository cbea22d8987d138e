cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")

# Holds the text channels to their seam, run as a test
# (cmake -DSOURCE_DIR=<src/textio> -P seam_calls.cmake): every system call
# that decides an outcome (what a write, a read, an open, a lock, a wait
# or a signal's installation answers) is made through the table in
# ending/system_calls.h, so that a test can make it fail, return short or
# act at a moment it chooses. A file that calls one directly is named, with
# the call and the line.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "seam_calls: SOURCE_DIR (the src/textio folder) is not set")
endif()

# The calls the table holds, and those it stands in for.
set(seam_calls
  write read pwrite pread poll ppoll ftruncate fsync open close fstat stat lseek flock
  fcntl ioctl unlink isatty fstatfs statfs sigaction nanosleep pselect select setitimer)

# Files allowed to call them directly, each with its reason.
#  - ending/system_calls.cc: the table itself.
set(allowed_files ending/system_calls.cc)
# Names allowed in one file, each with its reason (file:name).
#  - flow/formatted.h:write: the formatted line's own member that writes a
#    stretch of cells, not the system call.
set(allowed_names flow/formatted.h:write)

# A call: the name at the start of a statement, or after an operator, a
# parenthesis or `return`, with or without `::`; not a member's call
# (`sys().write(`), not a longer name (`unit_close(`), not a declaration
# (a type before the name).
list(JOIN seam_calls "|" names)
set(call_pattern "(^|[;{}()!=,&|?]|return)[ \t]*(::)?(${names})[ \t]*\\(")

set(violations "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cc")
foreach(source IN LISTS sources)
  if(source IN_LIST allowed_files)
    continue()
  endif()
  read_source_lines("${SOURCE_DIR}/${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    math(EXPR number "${number} + 1")
    # Comments say what the calls do; only code is held to the rule.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${call_pattern}")
      set(call "${CMAKE_MATCH_3}")
      if(NOT "${source}:${call}" IN_LIST allowed_names)
        string(APPEND violations "  ${source}:${number}: ${call}() called directly\n")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "system calls made past the table of ending/system_calls.h:\n${violations}")
endif()
message(STATUS "seam_calls: every deciding system call goes through the table")
