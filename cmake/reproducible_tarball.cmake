# Run by cpack after it has made a package. With SOURCE_DATE_EPOCH set, the
# tarball is made again from the staged files: in name order, every entry
# owned by root and of that time, the modes as the install set them less
# the builder's umask, and compressed without a time stamp. cpack's own
# tarball takes the builder's owner, the files' times and the order in
# which the file system lists a folder, which differ between two builds of
# one commit. (The .deb generator reads SOURCE_DATE_EPOCH itself, owns its
# entries by root and sorts them.) The options used are GNU tar's; without
# it the tarball stays as cpack made it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(TAR_EXECUTABLE NAMES gtar tar)
find_program(GZIP_EXECUTABLE gzip)
set(tar_version "")
if(TAR_EXECUTABLE)
  execute_process(COMMAND ${TAR_EXECUTABLE} --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
endif()
if(NOT tar_version MATCHES "GNU tar" OR NOT GZIP_EXECUTABLE)
  message(WARNING "GNU tar or gzip missing: the tarball keeps the builder's owner, times and order")
  return()
endif()
get_filename_component(staging_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(top_folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${TAR_EXECUTABLE} --sort=name --owner=0 --group=0 --numeric-owner
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --mode=go=rX,u+rw --format=gnu
            -C "${staging_parent}" -cf - "${top_folder}"
    COMMAND ${GZIP_EXECUTABLE} -9 -n
    OUTPUT_FILE "${package}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
