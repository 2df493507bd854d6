# 32-bit Windows executables: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(BRENVOLISCA_MINGW_TRIPLET i686-w64-mingw32)
set(BRENVOLISCA_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
