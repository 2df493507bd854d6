# The Windows ZIP archive, built with CPack from the build tree: it holds
# exactly the program, the sample settings file with its one line, and the
# guide, both with Windows line ends.
#   cmake -DCPACK=... -DBUILD_DIR=... -P package_zip_test.cmake

set(output ${BUILD_DIR}/package-test)
file(REMOVE_RECURSE ${output})
execute_process(COMMAND ${CPACK} -G ZIP -B ${output}
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB archives ${output}/*.zip)
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP archive in ${output}, found: ${archives}")
endif()

set(unpacked ${output}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archives}
                WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${archives}")
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${unpacked} ${unpacked}/*)
list(SORT entries)
if(NOT entries STREQUAL "README.txt;brenvolisca.exe;brenvolisca.ini")
  message(FATAL_ERROR "the archive holds ${entries}")
endif()

file(READ ${unpacked}/brenvolisca.exe magic LIMIT 2 HEX)
if(NOT magic STREQUAL "4d5a")  # "MZ"
  message(FATAL_ERROR "brenvolisca.exe is not a Windows program")
endif()
file(READ ${unpacked}/brenvolisca.ini settings HEX)
if(NOT settings STREQUAL "2c0d0a")
  message(FATAL_ERROR "brenvolisca.ini holds the bytes ${settings}, not \",\" CR LF")
endif()
# As hex, byte by byte: file(READ) of text would drop every CR.
file(READ ${unpacked}/README.txt guide HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${guide}")
string(REPLACE "0d 0a " "" bare "${bytes}")
file(READ ${unpacked}/README.txt text)
if(bare MATCHES "(^| )(0d|0a) " OR NOT text MATCHES "brenvolisca\\.ini")
  message(FATAL_ERROR "README.txt has a line end other than CR LF, or names no settings file")
endif()
file(REMOVE_RECURSE ${output})
message(STATUS "${archives}: README.txt, brenvolisca.exe, brenvolisca.ini")
