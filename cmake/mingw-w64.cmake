# Cross-building for Windows with Debian's mingw-w64. Included by the
# per-processor toolchain files beside this one, which set
# BRENVOLISCA_MINGW_TRIPLET and BRENVOLISCA_MINGW_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${BRENVOLISCA_MINGW_PROCESSOR})

# The posix-thread compilers, by the names Debian gives them whichever variant
# the alternatives point at.
set(CMAKE_C_COMPILER ${BRENVOLISCA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVOLISCA_MINGW_TRIPLET}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${BRENVOLISCA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the executables' PE header (its TimeDateStamp stays 0), so
# that two builds of one commit give the same bytes; Windows reads the field
# for nothing that a program of ours needs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
