# Read by CPack before it installs the files to pack
# (CPACK_PROJECT_CONFIG_FILE). Without SOURCE_DATE_EPOCH in the environment,
# sets it to the time of the newest entry in the Debian changelog: strip
# writes it into the PE header of the executable that it copies, where it
# would otherwise write the time of the build. On failure CPack stops with
# the message below.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(
    COMMAND ${CPACK_BRENVOLISCA_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py
            --source-date-epoch ${CPACK_BRENVOLISCA_CHANGELOG}
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for SOURCE_DATE_EPOCH in ${CPACK_BRENVOLISCA_CHANGELOG}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
