# Reading C++ sources line by line in a CMake script, for the script tests
# that hold src/textio to its rules.

# Sets `out` to the lines of `file`, one list item a line. The characters
# that CMake's lists give a meaning to stand in as others meanwhile: a
# semicolon (which splits) as <semicolon>, brackets (which group) as <open>
# and <close>.
function(read_source_lines file out)
  file(READ "${file}" content)
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
