# Shared part of the cross toolchain files: Debian's cross compiler for BUSINESS_CROSS_TRIPLET,
# the target's libraries from Debian's multiarch packages (<package>:<arch>, installed under
# /usr/lib/<triplet>), and qemu-user to run what is built. The emulator gets no -L: the
# programs' loader and libc are the multiarch ones, found where they run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BUSINESS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BUSINESS_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BUSINESS_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${BUSINESS_CROSS_EMULATOR})

# Host libraries of the same names must never satisfy a search for the target.
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
