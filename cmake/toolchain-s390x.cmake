# Cross build for 64-bit IBM Z Linux, big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
# (needs g++-s390x-linux-gnu; qemu-user runs the results).
set(tallyweave_target_triple s390x-linux-gnu)
set(tallyweave_target_processor s390x)
set(tallyweave_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
