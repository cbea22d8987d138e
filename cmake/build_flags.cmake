# Flags for every target of the tree: the optimisation of the default build,
# 64-bit file offsets, build paths kept out of what is built, and the
# run-time hardening of the program that is installed and packaged.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# The configurations whose code is optimised; the others (Debug, or no type
# at all) get neither -O3 nor the fortified calls, which need the optimiser.
set(tallyweave_optimised_configs Release,RelWithDebInfo,MinSizeRel)
set(tallyweave_if_optimised "$<CONFIG:${tallyweave_optimised_configs}>")

# The program's own code, in the default build (RelWithDebInfo), keeps its
# debugging information but is optimised as fully as Release (-O3 takes
# more loops to vector instructions than -O2 does). Linked by the program's
# libraries and the program only.
add_library(tallyweave_optimisation INTERFACE)
target_compile_options(tallyweave_optimisation INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O3>")
# The tests' own code, in the same build, at -O1 with its debugging
# information: what they check runs in the program's optimised code, and
# their compiles (GoogleTest's macros, the harness) take a sixth less time
# than at -O2, most of the test command's build. (At -O3, too, g++ 12
# warns falsely, -Wrestrict, on the string concatenations they are full of.)
add_library(tallyweave_test_optimisation INTERFACE)
target_compile_options(tallyweave_test_optimisation INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O1>")

# 64-bit file offsets on every target, 32-bit ones included: a report file
# of 2 GiB or more must open, show its size and be emptied like any other.
# Set for the whole tree (program, libraries, tests, benchmarks, fuzz
# target), so that no two objects disagree on the size of off_t. A C library
# that ignores the macro on a 32-bit target is refused here, not found out
# by a failing run.
add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_cxx_source_compiles([[
#include <sys/types.h>
static_assert(sizeof(off_t) >= 8, "32-bit file offsets");
int main() { return 0; }
]] TALLYWEAVE_HAVE_64_BIT_OFF_T)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT TALLYWEAVE_HAVE_64_BIT_OFF_T)
  message(FATAL_ERROR "off_t stays 32 bits wide with _FILE_OFFSET_BITS=64: files of 2 GiB or more could not be handled")
endif()

# Where the sources and the build directory lie must not show in the
# objects, or two builds of one commit in two folders differ (in the
# debugging information, and through it in the build id of the stripped
# program too). Both become relative names.
check_cxx_compiler_flag(-ffile-prefix-map=/a=b TALLYWEAVE_HAVE_FILE_PREFIX_MAP)
if(TALLYWEAVE_HAVE_FILE_PREFIX_MAP)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

# The hardening that a distribution's own packages get, each flag only
# where the compiler takes it (-fcf-protection, for one, exists for x86
# alone). The sanitizer and fuzzing builds go without: they check more,
# and the fortified calls would bypass their checks.
option(TALLYWEAVE_HARDENING
  "Fortified library calls, stack protector, stack clash protection, control-flow protection and PIE"
  ON)
if(NOT TALLYWEAVE_HARDENING OR TALLYWEAVE_SANITIZE OR TALLYWEAVE_FUZZ)
  return()
endif()

# A flag the compiler takes but ignores for the target (clang's stack clash
# protection off x86 and s390x) only warns: with warnings as errors the
# check counts it as missing.
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TALLYWEAVE_HAVE${flag}" have_flag)
  check_cxx_compiler_flag(${flag} ${have_flag})
  if(${have_flag})
    add_compile_options(${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

# Level 3 checks the sizes of buffers known only at run time too, where the
# C library and the compiler honour it; level 2 elsewhere. A toolchain may
# define the macro already, so it is undefined first, never set twice.
# (All in the flags: CMake would put separate definitions ahead of the -U.)
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error level 3 not honoured
#endif
int main() { return 0; }
]] TALLYWEAVE_HAVE_FORTIFY_LEVEL_3)
unset(CMAKE_REQUIRED_FLAGS)
if(TALLYWEAVE_HAVE_FORTIFY_LEVEL_3)
  set(fortify_level 3)
else()
  set(fortify_level 2)
endif()
add_compile_options("$<${tallyweave_if_optimised}:-U_FORTIFY_SOURCE>"
                    "$<${tallyweave_if_optimised}:-D_FORTIFY_SOURCE=${fortify_level}>")

# Position-independent executables, so that the program's own code is
# loaded at a random address too. The static libraries' objects are
# compiled for an executable as well (CMake's POSITION_INDEPENDENT_CODE
# would compile them as for a shared library, whose calls may be
# interposed and so are not inlined).
check_pie_supported(OUTPUT_VARIABLE pie_refusal LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  add_link_options(${CMAKE_CXX_LINK_OPTIONS_PIE})
else()
  message(STATUS "position-independent executables not supported: ${pie_refusal}")
endif()
