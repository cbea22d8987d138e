# Shared part of the cross toolchain files: Debian's cross compiler for the
# triple set by the including file, the target's libraries under
# /usr/<triple>, and qemu-user to run what is built (ctest and the tests'
# discovery go through it). The including file sets
# tallyweave_target_triple, tallyweave_target_processor and
# tallyweave_emulator, and tallyweave_cross_clang to compile with clang for
# the triple instead (it links with the same cross toolchain's libraries).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${tallyweave_target_processor})

if(tallyweave_cross_clang)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${tallyweave_target_triple})
  set(CMAKE_CXX_COMPILER_TARGET ${tallyweave_target_triple})
else()
  set(CMAKE_C_COMPILER ${tallyweave_target_triple}-gcc)
  set(CMAKE_CXX_COMPILER ${tallyweave_target_triple}-g++)
endif()

set(tallyweave_target_root /usr/${tallyweave_target_triple})
set(CMAKE_FIND_ROOT_PATH ${tallyweave_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What ctest runs the target's programs with: qemu-user by default.
# TALLYWEAVE_CROSS_RUNNER (a list) names another command, such as the
# target's own loader where the host's kernel runs the target's programs
# itself (32-bit x86 on most x86-64 kernels).
set(TALLYWEAVE_CROSS_RUNNER ${tallyweave_emulator} -L ${tallyweave_target_root} CACHE STRING
  "Command that runs the target's programs (default: qemu-user)")
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLYWEAVE_CROSS_RUNNER})
