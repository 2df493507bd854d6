# Run by CPack once it has made the ZIP archives (CPACK_POST_BUILD_SCRIPTS):
# rewrites each with reproducible_zip.py beside this file. On failure CPack
# fails with the script's message.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_BRENVOLISCA_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py
            ${archive} ${CPACK_BRENVOLISCA_CHANGELOG}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "reproducible_zip.py could not rewrite ${archive}")
  endif()
endforeach()
