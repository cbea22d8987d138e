# tallyweave_install_gzipped(FILE DESTINATION)
# Installs FILE, a file made at configure time, compressed as FILE.gz, the
# form in which packaged manual pages and changelogs are expected. -n keeps
# the name and time stamp out of the header, so that every build of one
# source gives the same bytes.
find_program(GZIP_EXECUTABLE gzip)
function(tallyweave_install_gzipped file destination)
  if(NOT GZIP_EXECUTABLE)
    message(STATUS "gzip not found: ${file} is installed uncompressed")
    install(FILES ${file} DESTINATION ${destination})
    return()
  endif()
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9 -n -c
    INPUT_FILE ${file} OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${file}.gz DESTINATION ${destination})
endfunction()
