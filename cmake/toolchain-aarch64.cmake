# Cross build for 64-bit ARM Linux: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
# (needs g++-aarch64-linux-gnu; qemu-user runs the results).
set(tallyweave_target_triple aarch64-linux-gnu)
set(tallyweave_target_processor aarch64)
set(tallyweave_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
