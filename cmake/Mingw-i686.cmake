# The product: 32-bit Windows. The -posix variant keeps the same dw2 exceptions.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/Mingw-common.cmake)
# Hosts that run 64-bit code only run the tests under qemu; elsewhere the script runs Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine/run-i686.sh)
