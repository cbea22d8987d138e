# Packages of the installed files: `cpack -G TGZ` and `cpack -G DEB`, run in
# the build directory. Both hold the stripped program, the manual page and
# the licence.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Tallyweave authors")
set(CPACK_PACKAGE_CONTACT "The Tallyweave authors <authors@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Tallyweave asks for a number of competitors and prints a round-robin
schedule in which every competitor meets every other exactly once, as a
matrix of rounds and as a list of pairings per round, on the console and in
the report file kofa.txt.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the program needs become the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
