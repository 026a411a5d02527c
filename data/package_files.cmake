# Runs inside cpack on the files about to be packaged: compresses the manual pages and the
# changelog, as Debian's layout requires.
file(GLOB_RECURSE plain "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/quellbrand/changelog")
foreach(file ${plain})
    execute_process(COMMAND gzip -9n ${file} RESULT_VARIABLE zipped)
    if(NOT zipped EQUAL 0)
        message(FATAL_ERROR "could not compress ${file}")
    endif()
endforeach()
