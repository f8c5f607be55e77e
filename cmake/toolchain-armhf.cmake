# 32-bit ARM Linux (glibc, hard float) with Debian's cross toolchain; the
# binaries run under qemu, so ctest and test discovery work on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VOPA_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VOPA_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VOPA_ARMHF_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VOPA_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm;-L;/usr/${VOPA_ARMHF_TRIPLE}")
