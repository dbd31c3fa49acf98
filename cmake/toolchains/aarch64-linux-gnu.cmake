# 64-bit ARM, the Android ABI arm64-v8a: cmake --preset arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BUSINESS_CROSS_TRIPLET aarch64-linux-gnu)
set(BUSINESS_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
