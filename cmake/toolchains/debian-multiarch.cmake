# Shared part of the cross toolchain files: Debian's cross compiler for BUSINESS_CROSS_TRIPLET,
# the target's libraries from Debian's multiarch packages (<package>:<arch>, installed under
# /usr/lib/<triplet>), and qemu-user to run what is built. The emulator gets no -L: the
# programs' loader and libc are the multiarch ones, found where they run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BUSINESS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BUSINESS_CROSS_TRIPLET}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BUSINESS_CROSS_EMULATOR})
# Searches look in /usr/lib/<triplet> first, where the multiarch packages put the target's
# libraries and their CMake package files.
set(CMAKE_LIBRARY_ARCHITECTURE ${BUSINESS_CROSS_TRIPLET})
