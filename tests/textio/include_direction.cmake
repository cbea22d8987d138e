cmake_minimum_required(VERSION 3.22)

# Holds the three textio libraries to their order: a file may include the
# headers of its own library and of those below it, never of one above.
# The text library, being pure, also includes no header of the system's
# calls. Run as a test: cmake -DSOURCE_DIR=<src> -P include_direction.cmake
# fails, naming every file and line that breaks the order.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "include_direction: SOURCE_DIR (the src folder) is not set")
endif()

# The libraries from the lowest up; each may include the headers of the
# folders listed up to its own.
set(libraries text ending flow)
# The main flow's one header for the rest of the program sits above the
# folders and belongs to it.
set(flow_headers_outside textio/textio.h)
set(system_call_headers
  "<unistd.h>" "<fcntl.h>" "<poll.h>" "<signal.h>" "<csignal>" "<sys/[^>]*>")

set(violations "")
set(allowed_prefixes "")
foreach(library IN LISTS libraries)
  list(APPEND allowed_prefixes "textio/${library}/")
  file(GLOB sources "${SOURCE_DIR}/textio/${library}/*.h" "${SOURCE_DIR}/textio/${library}/*.cc")
  if(NOT sources)
    list(APPEND violations "textio/${library}/ holds no sources: the folder moved?")
  endif()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"(textio/[^\"]*)\"")
        set(header "${CMAKE_MATCH_1}")
        set(allowed FALSE)
        foreach(prefix IN LISTS allowed_prefixes)
          string(FIND "${header}" "${prefix}" at)
          if(at EQUAL 0)
            set(allowed TRUE)
          endif()
        endforeach()
        if(library STREQUAL "flow" AND header IN_LIST flow_headers_outside)
          set(allowed TRUE)
        endif()
        if(NOT allowed)
          list(APPEND violations "${shown}: includes ${header}, a header of a library above ${library}")
        endif()
      elseif(library STREQUAL "text")
        foreach(forbidden IN LISTS system_call_headers)
          if(line MATCHES "${forbidden}")
            list(APPEND violations "${shown}: includes ${CMAKE_MATCH_0}: the text library makes no system calls")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " listed)
  message(FATAL_ERROR "textio includes against the order text < ending < flow:\n  ${listed}")
endif()
