# Cross build for 32-bit x86 Linux: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake
# (needs g++-i686-linux-gnu; qemu-user runs the results).
set(tallyweave_target_triple i686-linux-gnu)
set(tallyweave_target_processor i686)
set(tallyweave_emulator qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
