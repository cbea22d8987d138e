# cmake -DGROFF=path -DPAGE=page -P lint.cmake
# Formats the manual page with every warning enabled, for the terminal and
# for print, and fails on any diagnostic.
foreach(device utf8 ps)
  execute_process(
    COMMAND ${GROFF} -man -ww -z -T${device} ${PAGE}
    RESULT_VARIABLE status
    ERROR_VARIABLE diagnostics)
  if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "")
    message(FATAL_ERROR "${PAGE} (${device}) does not format cleanly:\n${diagnostics}")
  endif()
endforeach()
