# 64-bit Windows executables: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(BRENVOLISCA_MINGW_TRIPLET x86_64-w64-mingw32)
set(BRENVOLISCA_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
