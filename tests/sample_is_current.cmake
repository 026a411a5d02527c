# The committed sample archive is exactly what its generator writes.
execute_process(COMMAND ${GENERATOR} ${FRESH} RESULT_VARIABLE written)
if(NOT written EQUAL 0)
    message(FATAL_ERROR "the sample generator failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${FRESH}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "samples/sample.CDF is not what the generator writes; run it again")
endif()
