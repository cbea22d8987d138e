# Packages of the installed files: `cpack -G TGZ` and `cpack -G DEB`, run in
# the build directory. Both hold the stripped program, the manual page, the
# licence, the copyright file and the changelog.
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
# The tarball is named after the machine the program runs on, not the one
# that built it.
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
# With SOURCE_DATE_EPOCH set, two builds of one commit give the same bytes.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_tarball.cmake)

# What a Debian system expects beside every package: the copyright in its
# machine-readable form and the changelog, compressed.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
tallyweave_install_gzipped(${debian_dir}/changelog ${CMAKE_INSTALL_DOCDIR})

# tallyweave_debian_architecture(OUT)
# The Debian name of the processor the program is built for, or "" when
# it has none here.
function(tallyweave_debian_architecture out)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  set(architecture "")
  if(processor MATCHES "^(x86_64|amd64)$")
    set(architecture amd64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(architecture arm64)
  elseif(processor MATCHES "^i[3-6]86$")
    set(architecture i386)
  endif()
  set(${out} "${architecture}" PARENT_SCOPE)
endfunction()

# tallyweave_target_runtime_versions(GLIBC LIBSTDCXX)
# The versions of the C library and of the C++ library the program is
# compiled against, read from a small program built by the same compiler
# with the same flags; "" for one that is not in use.
function(tallyweave_target_runtime_versions glibc_out libstdcxx_out)
  set(probe ${debian_dir}/runtime_versions.cc)
  file(WRITE ${probe} [[
#include <cstdlib>
#include <version>
#define TEXT(x) #x
#define VALUE(x) TEXT(x)
char const glibc[] = "runtime:glibc=" VALUE(__GLIBC__) "." VALUE(__GLIBC_MINOR__);
char const libstdcxx[] = "runtime:libstdcxx=" VALUE(_GLIBCXX_RELEASE);
int main(int argc, char**) { return glibc[argc] + libstdcxx[argc]; }
]])
  set(binary ${debian_dir}/runtime_versions)
  try_compile(built ${debian_dir}/runtime_versions_build SOURCES ${probe}
    CXX_STANDARD 20 COPY_FILE ${binary})
  set(glibc "")
  set(libstdcxx "")
  if(built)
    file(STRINGS ${binary} found REGEX "^runtime:")
    foreach(line IN LISTS found)
      if(line MATCHES "^runtime:glibc=([0-9]+\\.[0-9]+)$")
        set(glibc ${CMAKE_MATCH_1})
      elseif(line MATCHES "^runtime:libstdcxx=([0-9]+)$")
        set(libstdcxx ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  set(${glibc_out} "${glibc}" PARENT_SCOPE)
  set(${libstdcxx_out} "${libstdcxx}" PARENT_SCOPE)
endfunction()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Why `cpack -G DEB` must refuse to build a package, if it must.
set(debian_refusal "")
if(NOT CMAKE_CROSSCOMPILING)
  # The host's own tools know this system: its architecture, and the
  # libraries the program needs become the package's dependencies.
  find_program(DPKG_EXECUTABLE dpkg)
  if(DPKG_EXECUTABLE)
    execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The host's dpkg knows neither the target's architecture nor its
  # libraries, so both are written here: the architecture from the target's
  # processor, and a dependency on the C and C++ libraries no older than
  # those the program was compiled against.
  tallyweave_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  tallyweave_target_runtime_versions(glibc libstdcxx)
  if("${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" STREQUAL "")
    set(debian_refusal "no Debian architecture is known for the processor '${CMAKE_SYSTEM_PROCESSOR}'")
  elseif("${glibc}" STREQUAL "" OR "${libstdcxx}" STREQUAL "")
    set(debian_refusal "a cross build packages only a program built against glibc and libstdc++")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    # A program with the C++ runtime linked in needs the C library alone.
    if(tallyweave_static_cxx_runtime)
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc})")
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc}), libgcc-s1, libstdc++6 (>= ${libstdcxx})")
    endif()
  endif()
endif()

# Read by cpack for every generator it runs.
set(CPACK_PROJECT_CONFIG_FILE ${debian_dir}/cpack_per_generator.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(debian_refusal [[${debian_refusal}]])\n" [[
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "${debian_refusal}" STREQUAL "")
  message(FATAL_ERROR "no .deb from this build: ${debian_refusal}")
endif()
]])
if(NOT "${debian_refusal}" STREQUAL "")
  message(STATUS "cpack -G DEB will refuse: ${debian_refusal}")
endif()

include(CPack)
