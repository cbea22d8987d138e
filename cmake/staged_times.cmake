# Run by cpack once the files to be packaged are staged, before it packs
# them. With SOURCE_DATE_EPOCH set, every staged file and folder takes that
# time, so that the archives of one commit hold the same bytes wherever and
# whenever they are built (the .deb generator reads the variable itself;
# the tarball's takes the files' own times).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
# string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time when it is set.
string(TIMESTAMP stamp "%Y%m%d%H%M.%S" UTC)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(ENV{TZ} UTC0)
execute_process(COMMAND touch -h -t ${stamp} ${CPACK_TEMPORARY_DIRECTORY} ${staged}
  COMMAND_ERROR_IS_FATAL ANY)
