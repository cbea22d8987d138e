cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")

# Holds the ending library to its signal-safety rule, run as a test
# (cmake -DSOURCE_DIR=<src/textio/ending> -P signal_safety_tags.cmake):
#  - every function definition there, inline ones in headers included,
#    carries exactly one tag on the line of its opening brace:
#    `// signal-safe` (a handler may run it) or `// main flow`;
#  - a signal-safe definition calls no function that the library defines
#    only for the main flow, but for the named exceptions below.
# What breaks the rule is named with its file and line.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "signal_safety_tags: SOURCE_DIR (the ending folder) is not set")
endif()

set(safe_tag "// signal-safe")
set(main_tag "// main flow")

# Signal-safe callers allowed a main-flow callee (caller:callee), each with
# its reason. All three are the main flow's waits that let the signals in,
# taken only while no ending has begun; every handler begins the ending
# before it writes or waits, so a handler never takes them.
set(allowed_calls
  wait_until_writable:wait_with_signals_let_in
  pause_after_refusal:mask_letting_signals_in
  write_that_may_wait:write_letting_signals_in)

# Words that take parentheses and open a block without being a function.
set(not_functions if for while switch catch return sizeof alignof decltype static_assert
  static_cast reinterpret_cast const_cast defined noexcept)

set(violations "")
set(safe_functions "")
set(main_functions "")
set(safe_bodies "")

file(GLOB sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cc")
foreach(source IN LISTS sources)
  read_source_lines("${SOURCE_DIR}/${source}" lines)
  set(number 0)
  set(depth 0)
  set(signature "")   # the code since the last statement or block began
  set(in_body FALSE)
  set(body_depth 0)
  set(body_name "")
  set(body_calls "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # The code alone: no comment, no text or character literal.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${code}")
    string(REGEX REPLACE "'([^'\\\\]|\\\\.)'" "''" code "${code}")
    if(code MATCHES "^[ \t]*#")
      continue()
    endif()
    string(REPLACE "<semicolon>" ";" code "${code}")
    if(NOT in_body)
      string(APPEND signature " ${code}")
      # A definition: a parameter list closed, then (qualifiers and) a brace;
      # not a lambda, not a control statement.
      if(signature MATCHES "\\)[^;{}]*{" AND NOT signature MATCHES "<close>[ \t]*\\(")
        string(REGEX MATCH "([A-Za-z_~][A-Za-z0-9_]*)[ \t]*\\(" first_call "${signature}")
        set(name "${CMAKE_MATCH_1}")
        if(NOT name IN_LIST not_functions AND NOT name STREQUAL "")
          set(tags 0)
          if(line MATCHES "${safe_tag}")
            math(EXPR tags "${tags} + 1")
            set(tag safe)
          endif()
          if(line MATCHES "${main_tag}")
            math(EXPR tags "${tags} + 1")
            set(tag main)
          endif()
          if(NOT tags EQUAL 1)
            string(APPEND violations "  ${source}:${number}: ${name} carries ${tags} tags, not one\n")
            set(tag none)
          elseif(tag STREQUAL "safe")
            list(APPEND safe_functions "${name}")
          else()
            list(APPEND main_functions "${name}")
          endif()
          set(in_body TRUE)
          set(body_depth ${depth})
          set(body_name "${name}")
          set(body_tag "${tag}")
          set(body_place "${source}:${number}")
          set(body_calls "")
          # The body starts behind the definition's brace.
          string(REGEX REPLACE "^[^{]*{" "" code "${code}")
          math(EXPR depth "${depth} + 1")
        endif()
      endif()
    endif()
    if(in_body)
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(" calls "${code}")
      foreach(call IN LISTS calls)
        string(REGEX REPLACE "[ \t]*\\($" "" call "${call}")
        list(APPEND body_calls "${call}")
      endforeach()
    endif()
    # The braces of the line, in order.
    string(REGEX REPLACE "[^{}]" "" braces "${code}")
    string(LENGTH "${braces}" brace_count)
    set(at 0)
    while(at LESS brace_count)
      string(SUBSTRING "${braces}" ${at} 1 brace)
      if(brace STREQUAL "{")
        math(EXPR depth "${depth} + 1")
      else()
        math(EXPR depth "${depth} - 1")
        if(in_body AND depth EQUAL body_depth)
          set(in_body FALSE)
          if(body_tag STREQUAL "safe")
            list(REMOVE_DUPLICATES body_calls)
            list(JOIN body_calls "," joined_calls)
            list(APPEND safe_bodies "${body_name}@${body_place}@${joined_calls}")
          endif()
        endif()
      endif()
      math(EXPR at "${at} + 1")
    endwhile()
    if(code MATCHES "[;{}][ \t]*$" OR code MATCHES "^[ \t]*$")
      set(signature "")
    endif()
  endforeach()
endforeach()

# A name defined only for the main flow, called from a signal-safe body.
foreach(entry IN LISTS safe_bodies)
  string(REPLACE "@" ";" parts "${entry}")
  list(GET parts 0 caller)
  list(GET parts 1 place)
  list(LENGTH parts part_count)
  set(callees "")
  if(part_count GREATER 2)
    list(GET parts 2 joined_calls)
    string(REPLACE "," ";" callees "${joined_calls}")
  endif()
  foreach(callee IN LISTS callees)
    if(callee IN_LIST main_functions AND NOT callee IN_LIST safe_functions
       AND NOT "${caller}:${callee}" IN_LIST allowed_calls)
      string(APPEND violations "  ${place}: signal-safe ${caller} calls ${callee}, which is main flow\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "the ending library breaks its signal-safety rule:\n${violations}")
endif()
list(LENGTH safe_functions safe_count)
list(LENGTH main_functions main_count)
message(STATUS "signal_safety_tags: ${safe_count} signal-safe and ${main_count} main-flow definitions, the rule held")
