# 32-bit ARM with hardware floating point, the Android ABI armeabi-v7a: cmake --preset armhf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BUSINESS_CROSS_TRIPLET arm-linux-gnueabihf)
set(BUSINESS_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
