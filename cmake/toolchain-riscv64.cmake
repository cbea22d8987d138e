# Cross build for 64-bit RISC-V Linux: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-riscv64.cmake
# (needs g++-riscv64-linux-gnu; qemu-user runs the results). Its base
# instruction set has no one-byte atomics: a flag shared with a signal
# handler must be of a wider type to be lock-free here.
set(tallyweave_target_triple riscv64-linux-gnu)
set(tallyweave_target_processor riscv64)
set(tallyweave_emulator qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
