# Prints the code's tables into OUT, then holds every copy to them.
execute_process(COMMAND ${PRINT} OUTPUT_FILE ${OUT} RESULT_VARIABLE printed)
if(NOT printed EQUAL 0)
  message(FATAL_ERROR "print_tables failed")
endif()
execute_process(COMMAND ${PYTHON} ${CHECK} ${OUT} ${SOURCE_DIR} RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "a copy of the tables differs from the code")
endif()
