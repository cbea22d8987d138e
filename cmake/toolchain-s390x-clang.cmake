# Cross build for big-endian s390x Linux with clang: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-clang.cmake
# (needs clang and g++-s390x-linux-gnu, whose libraries it links with;
# qemu-user runs the results).
set(tallyweave_cross_clang ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-s390x.cmake)
