# Cross build for 64-bit ARM Linux with clang: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-clang.cmake
# (needs clang and g++-aarch64-linux-gnu, whose libraries it links with;
# qemu-user runs the results).
set(tallyweave_cross_clang ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-aarch64.cmake)
