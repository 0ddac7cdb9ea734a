# murv --verify FILE must exit 0 and print exactly "score SCORE" and "ok".
execute_process(COMMAND ${MURV} --verify ${FILE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0 OR NOT out STREQUAL "score ${SCORE}\nok\n")
  message(FATAL_ERROR "murv --verify ${FILE}: status ${status}, expected \"score ${SCORE}\" and \"ok\"")
endif()
